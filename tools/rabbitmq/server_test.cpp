/*
 * Runs a Server against a live broker and checks what handlers, logs and the broker itself report
 * about routing, acknowledgement, shutdown, failed setup and reconnection. Serving runs
 * ListenAndServe on a thread and hands its error back through a future, while Client publishes and
 * reads queue counts over a separate connection that stays open when the server's is closed.
 * Handlers run on worker threads and pass what they saw to the test through Events or promises.
 * Whatever a handler captures by reference is declared before Serving, so that it is destroyed
 * after the workers are gone.
 */
#include "tools/rabbitmq/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/amqp/testing/test_broker.h"
#include "lib/log/testing/recording_logger.h"
#include "tools/rabbitmq/delivery_context.h"

namespace tools::rabbitmq {
namespace {

using RecordingLogger = lib::log::testing::RecordingLogger<Logger>;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Bounds a single wait, not a whole test. A wait that succeeds ends early, so the long limit costs
// time only on failure.
constexpr auto kDeadline = 20s;
// The tests synchronise on this log text. If the server's message changes, this has to change with
// it, or WaitListening times out.
constexpr std::string_view kStartedListening =
    "tools rabbitmq Server ListenAndServe started listening";

// Appends a random 64-bit number in hex, so 255 after "consumer" gives "consumer.ff". Exchanges
// and queues live on in the broker between tests and runs, and a fresh name keeps their messages
// and settings apart. The generator is static: seeded once, then advanced by each call.
std::string UniqueName(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}.{:x}", prefix, random());
}

[[nodiscard]] base::Result<std::shared_ptr<lib::amqp::Connection>> DialBroker(
    const std::string& url) {
  lib::amqp::DialOptions options;
  options.url = url;
  return lib::amqp::Dial(options);
}

std::shared_ptr<Connection> Connect(const std::string& url) {
  auto dialled = DialBroker(url);
  if (!dialled) {
    // ADD_FAILURE records the failure and goes on; the ASSERT macros cannot be used in a function
    // that returns a value.
    ADD_FAILURE() << dialled.error().Text();
    return nullptr;
  }
  // The redial callback holds its own copy of the URL, so it stays usable after this function has
  // returned.
  return NewConnection(*dialled, [url] { return DialBroker(url); },
                       {ConnectionWithLogger({.Logger = nopLogger(), .Formatter = {}})});
}

// Events the handlers report, with a wait for them.
class Events {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    added_.notify_all();
  }
  bool WaitForCount(std::size_t count) {
    std::unique_lock lock(mu_);
    // The predicate is also checked before sleeping, so events added before the call count. It
    // accepts more than `count`; tests that need an exact list compare Get() afterwards.
    return added_.wait_for(lock, kDeadline, [&] { return events_.size() >= count; });
  }
  // Returns a copy made under the lock, because workers may still be adding events while the test
  // examines it.
  std::vector<std::string> Get() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable added_;
  std::vector<std::string> events_;
};

// Publishes on a connection of its own, and looks at the queue from outside the server.
class Client {
 public:
  explicit Client(const std::string& url) {
    auto connection = DialBroker(url);
    // A constructor cannot use ASSERT, so a failed dial throws, which googletest reports as a
    // failure of the running test.
    if (!connection) throw std::runtime_error(connection.error().Text());
    connection_ = *connection;
    channel_ = connection_->OpenChannel().value();
  }
  void Publish(const std::string& exchange, const std::string& key, std::string body = "{}") {
    lib::amqp::Publishing message;
    message.Body = std::move(body);
    // ASSERT leaves only this helper, not the calling test. After a failed publish the test goes
    // on and usually fails again at its next wait.
    ASSERT_FALSE(channel_->Publish(exchange, key, false, false, message));
  }
  // Waits until the queue reports `count` consumers; false when the deadline passed first.
  bool WaitForConsumers(const QueueParams& queue, std::uint32_t count) {
    // Polls by declaring the queue again and again, since the consumer count is only available by
    // asking. More consumers than `count` also end the wait.
    for (const auto until = std::chrono::steady_clock::now() + kDeadline;
         Inspect(queue).Consumers < count;) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Declaring an existing queue again with the same settings reports its counts.
  lib::amqp::Queue Inspect(const QueueParams& queue) {
    // The settings must equal those the server declared the queue with; the broker answers a
    // mismatch with an error that closes the channel. The reported Messages are those ready for
    // delivery: a message handed to a consumer and not yet acknowledged is not counted.
    return channel_
        ->QueueDeclare(queue.Name, queue.Durable, queue.AutoDelete, queue.Exclusive, false,
                       queue.Args)
        .value();
  }

 private:
  std::shared_ptr<lib::amqp::Connection> connection_;
  std::shared_ptr<lib::amqp::Channel> channel_;
};

// A server on its own connection, serving on a thread of the test.
class Serving {
 public:
  Serving(std::shared_ptr<Connection> conn, std::shared_ptr<Router> router)
      : logger(std::make_shared<RecordingLogger>()),
        server(NewServer(std::move(conn), std::move(router), {ServerWithLogger(logger)})),
        result_(promise_.get_future()),
        thread_(
            [this] { promise_.set_value(server->ListenAndServe(base::Context::Background())); }) {}
  ~Serving() {
    // The future is still valid unless Result() has taken the error. If it has, ListenAndServe has
    // returned and no shutdown is needed. Otherwise, as after a failed ASSERT, the server is
    // stopped here, because joining thread_ would wait for it forever.
    if (result_.valid()) {
      (void)server->Shutdown(base::Context::Background());
      result_.wait();
    }
  }

  // The error ListenAndServe returned, or a failure when it did not return in time.
  std::string Result() {
    // A timeout leaves the future valid, so the destructor still shuts the server down. A
    // successful get() uses the future up, so Result() can deliver the error only once.
    if (result_.wait_for(kDeadline) != std::future_status::ready) return "still serving";
    const base::Error err = result_.get();
    return err ? err.Text() : "";
  }
  // Counts log lines since the start, not since the last call: after one reconnection the total to
  // wait for is 2.
  bool WaitListening(std::size_t cycles = 1) {
    return logger->WaitFor(kStartedListening, cycles, kDeadline);
  }

  // Members are built in declaration order and the constructor relies on it: the logger exists
  // before the server that receives it, and promise_ before result_.
  std::shared_ptr<RecordingLogger> logger;
  std::shared_ptr<Server> server;

 private:
  std::promise<base::Error> promise_;
  std::future<base::Error> result_;
  // Declared last because its function uses server and promise_ as soon as it starts. Being last,
  // it is also destroyed first, which joins the thread while both still exist.
  std::jthread thread_;
};

struct Topology {
  ExchangeParams exchange;
  QueueParams queue;
};

// A topic exchange and a queue of their own; the queue goes away a minute after its last use.
Topology NewTopology() {
  Topology topology;
  topology.exchange.Name = UniqueName("server_test.exchange");
  topology.exchange.Kind = "topic";
  topology.queue.Name = UniqueName("server_test.queue");
  topology.queue.Args = {{"x-expires", std::int32_t{60000}}};
  return topology;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_BROKER();
    url_ = lib::amqp::testing::TestBrokerUrl();
  }
  std::string url_;
};

// Adds "<name> <routing key>" and does not acknowledge; with AutoAck off, a chain needs kAck or an
// Ack of its own to remove the message from the queue. `events` is held by reference and must
// outlive the server.
ControllerFunc Record(Events& events, std::string name) {
  return [&events, name](DeliveryContext& c) {
    events.Add(fmt::format("{} {}", name, c.Delivery.RoutingKey));
  };
}

const ControllerFunc kAck = [](DeliveryContext& c) { c.Ack(); };

TEST_F(ServerTest, WorkersOfAGroupShareItsQueueAndRunTheMatchedChains) {
  const Topology topology = NewTopology();
  auto router = NewRouter();
  Events events;
  router
      ->Group(topology.queue, topology.exchange, {.PrefetchCount = 1},
              {.ConsumerName = UniqueName("consumer")}, {GroupWithWorkers(3)})
      .Route("order.*", {Record(events, "one-word"), kAck})
      .Route("order.#", {[&](DeliveryContext& c) {
                           // Runs the rest of the chain first, middleware style.
                           c.Next();
                           // Runs after the whole rest of the chain, kAck included, so for
                           // "order.new" this event also means that Ack has been called.
                           events.Add(fmt::format("any-words done {}", c.Delivery.RoutingKey));
                         },
                         Record(events, "any-words")});
  Serving serving(Connect(url_), router);
  // Publishing before the queue is bound would lose the message, as a topic exchange drops what no
  // binding matches.
  ASSERT_TRUE(serving.WaitListening());

  Client client(url_);
  ASSERT_TRUE(client.WaitForConsumers(topology.queue, 3));

  client.Publish(topology.exchange.Name, "order.new");
  client.Publish(topology.exchange.Name, "order.eu.new");
  // "order.new" matches both patterns and gives three events. "order.eu.new" has two words after
  // "order", so only "order.#" matches, giving two: 3 + 2 = 5.
  ASSERT_TRUE(events.WaitForCount(5));
  std::vector<std::string> got = events.Get();
  // Each message is handled by one worker, one handler after the other; "order.#" comes before
  // "order.*" in the chain of "order.new", and only that chain acknowledges.
  std::vector<std::string> order_new;
  // Two workers may interleave the events of the two messages, so only those of one message have a
  // fixed order. The leading space in the suffix makes it match the whole key.
  std::copy_if(got.begin(), got.end(), std::back_inserter(order_new),
               [](const std::string& e) { return e.ends_with(" order.new"); });
  EXPECT_THAT(order_new,
              ElementsAre("any-words order.new", "one-word order.new", "any-words done order.new"));
  EXPECT_THAT(got, ::testing::Contains("any-words order.eu.new"));

  EXPECT_EQ(serving.server->Shutdown(base::Context::Background()).Text(), "");
  EXPECT_EQ(serving.Result(), "");
  EXPECT_FALSE(serving.server->Conn()->IsAlive());
  // The unacknowledged "order.eu.new" went back to the queue when the channels closed.
  EXPECT_EQ(client.Inspect(topology.queue).Messages, 1u);
  EXPECT_EQ(serving.logger->Count(
                "tools rabbitmq Server worker: received message with routingKey order.new"),
            1u);
}

TEST_F(ServerTest, AckAndNackAreSeenByTheBroker) {
  const Topology topology = NewTopology();
  auto router = NewRouter();
  Events events;
  router->Group(topology.queue, topology.exchange, {.PrefetchCount = 10}, {.ConsumerName = "c"})
      .Route("retry.#",
             {[&](DeliveryContext& c) {
                // The broker sets Redelivered on the copy it sends after the requeue, which
                // separates the two passes and ends the retry after one round.
                if (!c.Delivery.Redelivered) {
                  events.Add(fmt::format("nack {}", c.Nack(true, base::Error::New("try again"))));
                  events.Add(fmt::format("ack after nack {}", c.Ack()));
                  events.Add(fmt::format("nack again {}", c.Nack(true, {})));
                  return;
                }
                events.Add(fmt::format("ack {}", c.Ack()));
                // Repeating Ack reports true, since the message is acknowledged, while Ack after
                // Nack and Nack after Ack report false. The trace count of 1 checked below shows
                // that the repeat did not acknowledge again.
                events.Add(fmt::format("ack again {}", c.Ack()));
                events.Add(fmt::format("nack after ack {}", c.Nack(false, {})));
              },
              Record(events, "after")});
  Serving serving(Connect(url_), router);
  ASSERT_TRUE(serving.WaitListening());
  Client client(url_);
  ASSERT_TRUE(client.WaitForConsumers(topology.queue, 1));
  client.Publish(topology.exchange.Name, "retry.me");
  // The redelivered copy runs the whole chain; the rejected first delivery stopped it.
  ASSERT_TRUE(events.WaitForCount(7));
  EXPECT_THAT(events.Get(),
              ElementsAre("nack true", "ack after nack false", "nack again false", "ack true",
                          "ack again true", "nack after ack false", "after retry.me"));

  // Acknowledged once only: a second acknowledgement of the tag would have closed the channel,
  // and this delivery would not arrive.
  client.Publish(topology.exchange.Name, "retry.again");
  // Again seven events: three from the rejected pass, then three and "after" from the redelivered
  // one, 7 + 7 = 14.
  ASSERT_TRUE(events.WaitForCount(14));
  EXPECT_EQ(serving.server->Shutdown(base::Context::Background()).Text(), "");
  EXPECT_EQ(client.Inspect(topology.queue).Messages, 0u);

  // Taken after Shutdown has waited for the workers, so no line of theirs is still to come. The
  // counts below concern "retry.me" only; "retry.again" logs under its own key.
  const std::vector<RecordingLogger::Line> lines = serving.logger->Lines();
  const auto logged = [&](const std::string& level, const std::string& text) {
    return std::count(lines.begin(), lines.end(), RecordingLogger::Line{level, text});
  };
  EXPECT_EQ(logged("error",
                   "tools rabbitmq DeliveryContext Nack failed: consumer [retry.me] error: try "
                   "again"),
            1);
  EXPECT_EQ(
      logged("warning", "tools rabbitmq DeliveryContext Ack: message with key retry.me nacked"), 1);
  EXPECT_EQ(logged("warning",
                   "tools rabbitmq DeliveryContext Nack: message with key retry.me already nacked"),
            1);
  EXPECT_EQ(
      logged("warning", "tools rabbitmq DeliveryContext Nack: message with key retry.me acked"), 1);
  EXPECT_EQ(logged("trace", "tools: AMQP Consumer retry.me acknowledged"), 1);
}

TEST_F(ServerTest, ADeliveryMatchingNothingStaysUnacknowledgedUntilTheChannelCloses) {
  const Topology topology = NewTopology();
  auto router = NewRouter();
  router->Group(topology.queue, topology.exchange, {.PrefetchCount = 10}, {.ConsumerName = "c"})
      .Route("known", {kAck});
  Serving serving(Connect(url_), router);
  ASSERT_TRUE(serving.WaitListening());
  Client client(url_);
  ASSERT_TRUE(client.WaitForConsumers(topology.queue, 1));
  // Straight to the queue through the default exchange: its key is the queue's name.
  client.Publish("", topology.queue.Name);
  // Without this wait the message could still be ready in the queue, and the count of 0 below
  // would fail.
  ASSERT_TRUE(serving.logger->WaitFor(
      "tools rabbitmq Server worker: received message with routingKey " + topology.queue.Name, 1,
      kDeadline));
  EXPECT_EQ(client.Inspect(topology.queue).Messages, 0u);  // delivered, not acknowledged

  EXPECT_EQ(serving.server->Shutdown(base::Context::Background()).Text(), "");
  EXPECT_EQ(serving.Result(), "");
  EXPECT_EQ(client.Inspect(topology.queue).Messages, 1u);
}

// Holds a worker inside its handler so that Shutdown cannot see it finish, which makes the
// interruption certain rather than a matter of timing. The promises can be set only once, so the
// handler suits a single delivery.
TEST_F(ServerTest, ShutdownWithAnEndedContextIsInterruptedButStillCloses) {
  const Topology topology = NewTopology();
  auto router = NewRouter();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> acked;
  router->Group(topology.queue, topology.exchange, {.PrefetchCount = 1}, {.ConsumerName = "c"})
      .Route("slow", {[&](DeliveryContext& c) {
               entered.set_value();
               released.wait();
               acked.set_value(c.Ack());
             }});
  Serving serving(Connect(url_), router);
  ASSERT_TRUE(serving.WaitListening());
  Client client(url_);
  ASSERT_TRUE(client.WaitForConsumers(topology.queue, 1));
  client.Publish(topology.exchange.Name, "slow");
  ASSERT_EQ(entered.get_future().wait_for(kDeadline), std::future_status::ready);

  // Cancelled before Shutdown is called, so its wait for the workers has no time left at all.
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_EQ(serving.server->Shutdown(ended).Text(), "tools rabbitmq Server Shutdown interrupted");
  EXPECT_FALSE(serving.server->Conn()->IsAlive());
  EXPECT_EQ(serving.Result(), "");

  // Must come after the checks above, which need the worker still blocked, and before the end of
  // the test, where destroying the server joins that worker.
  release.set_value();
  EXPECT_FALSE(acked.get_future().get());  // its connection is gone
  EXPECT_EQ(client.Inspect(topology.queue).Messages, 1u);
}

// Closes the connection directly instead of through Shutdown, hence the extra pointer to it. An
// empty result shows that a deliberate close is not reported as an error.
TEST_F(ServerTest, WithoutGroupsItServesUntilTheConnectionCloses) {
  std::shared_ptr<Connection> conn = Connect(url_);
  Serving serving(conn, NewRouter());
  ASSERT_TRUE(serving.WaitListening());
  conn->Close(base::Context::Background());
  EXPECT_EQ(serving.Result(), "");
}

TEST_F(ServerTest, AFailedBindingEndsServingWithTheWrappedError) {
  const Topology topology = NewTopology();
  auto router = NewRouter();
  // RabbitMQ predeclares "amq.direct" as a direct exchange and refuses to declare it again as a
  // topic. The group needs no route, because the failure comes at the exchange.
  ExchangeParams reserved;  // exists with another kind
  reserved.Name = "amq.direct";
  reserved.Kind = "topic";
  router->Group(topology.queue, reserved, {}, {.ConsumerName = "c"});
  Serving serving(Connect(url_), router);
  // Only the prefix is compared, since the rest is the text of the broker's own error.
  EXPECT_THAT(serving.Result(),
              StartsWith("tools rabbitmq Server ListenAndServe bindGroup failed: tools rabbitmq "
                         "Server bindGroup ExchangeDeclare failed: "));
}

// Uses a broker of its own because it drops every connection on it, which would disturb other
// users of the shared one.
TEST(ServerReconnect, RebindsAndConsumesAgainAfterTheBrokerDropsTheConnection) {
  SKIP_WITHOUT_TEST_BROKER();
  lib::amqp::testing::PrivateBroker broker;
  ASSERT_TRUE(broker.Started()) << broker.Failure();
  const Topology topology = NewTopology();
  auto router = NewRouter();
  Events events;
  router
      ->Group(topology.queue, topology.exchange, {.PrefetchCount = 1}, {.ConsumerName = "c"},
              {GroupWithWorkers(2)})
      .Route("job.*", {Record(events, "job"), kAck});
  Serving serving(Connect(broker.Url()), router);
  ASSERT_TRUE(serving.WaitListening());
  {
    // Scoped so that this client is gone before the connections are dropped; a new one is opened
    // once the server is back.
    Client client(broker.Url());
    ASSERT_TRUE(client.WaitForConsumers(topology.queue, 2));
    client.Publish(topology.exchange.Name, "job.before");
    ASSERT_TRUE(events.WaitForCount(1));
  }

  ASSERT_TRUE(broker.Ctl("close_all_connections test"));
  // The second line marks the second serving cycle. The limit is longer than kDeadline because it
  // has to cover noticing the loss, dialling again and rebinding.
  ASSERT_TRUE(serving.logger->WaitFor(kStartedListening, 2, 60s)) << "never served again";
  Client client(broker.Url());
  ASSERT_TRUE(client.WaitForConsumers(topology.queue, 2)) << "the consumers never came back";
  client.Publish(topology.exchange.Name, "job.after");
  ASSERT_TRUE(events.WaitForCount(2));
  EXPECT_THAT(events.Get(), ElementsAre("job job.before", "job job.after"));

  EXPECT_EQ(serving.server->Shutdown(base::Context::Background()).Text(), "");
  EXPECT_EQ(serving.Result(), "");
}

}  // namespace
}  // namespace tools::rabbitmq
