/*
 * Runs the publisher against a RabbitMQ test broker and judges it by the errors it returns, the
 * deliveries a separate consumer receives and the lines a recording logger collects. Tests on the
 * shared broker use random exchange names, while the restart test starts a private broker that it
 * can stop. Where deliveries are checked, a queue is bound before the publish, because an exchange
 * drops messages that no bound queue takes.
 */
#include "tools/rabbitmq/publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "lib/amqp/testing/test_broker.h"
#include "lib/log/testing/recording_logger.h"
#include "lib/trace/baggage.h"
#include "lib/trace/baggage_propagator.h"
#include "lib/trace/trace_context_propagator.h"
#include "lib/trace/tracer.h"

namespace tools::rabbitmq {
namespace {

using RecordingLogger = lib::log::testing::RecordingLogger<Logger>;
using namespace std::chrono_literals;

// Names of the test's own on the shared broker.
std::string Unique(const std::string& prefix) {
  // Static, so the generator is seeded once per process and later calls continue its sequence.
  static std::mt19937_64 random(std::random_device{}());
  return prefix + "-" + std::to_string(random());
}

// Returns null when the first dial fails, because gtest's ASSERT macros work only in functions
// returning void; callers assert on the pointer instead. The lambda lets the connection dial the
// same URL again after a loss.
std::shared_ptr<Connection> Connect(const std::string& url, std::shared_ptr<Logger> logger) {
  auto first = lib::amqp::Dial({.url = url});
  if (!first) return nullptr;
  return NewConnection(*first, [url] { return lib::amqp::Dial({.url = url}); },
                       {ConnectionWithLogger({std::move(logger), {}})});
}

// Consumes `queue` on a channel of its own on `connection`.
class Consumer {
 public:
  // A constructor cannot use ASSERT macros either, so a failure is recorded and `deliveries_`
  // stays null, which Next checks.
  Consumer(Connection& connection, const std::string& queue) {
    auto channel = connection.Channel();
    if (!channel) {
      ADD_FAILURE() << channel.error().Text();
      return;
    }
    channel_ = *channel;
    auto deliveries = channel_->Consume(queue, "", true, false, false, false, {});
    if (!deliveries) {
      ADD_FAILURE() << deliveries.error().Text();
      return;
    }
    deliveries_ = *deliveries;
  }

  // Gives nothing when no delivery arrives within 30 seconds, so a lost message fails the test
  // instead of hanging it.
  std::optional<lib::amqp::Delivery> Next() {
    if (!deliveries_) return std::nullopt;
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
    return deliveries_->Receive(ctx);
  }

 private:
  std::shared_ptr<lib::amqp::Channel> channel_;
  std::shared_ptr<base::Channel<lib::amqp::Delivery>> deliveries_;
};

// A queue the broker names, bound to `exchange` with "#", consumed on its own channel.
std::string BindQueue(Connection& connection, const std::string& exchange) {
  auto channel = connection.Channel();
  if (!channel) return "";
  // The flags make this queue auto-delete and exclusive. Exclusive ties it to this connection, so
  // the Consumer must be built on the same one.
  auto queue = (*channel)->QueueDeclare("", false, true, true, false, {});
  if (!queue) return "";
  if (base::Error err = (*channel)->QueueBind(queue->Name, "#", exchange, false, {})) return "";
  return queue->Name;
}

// The two markers let a failed comparison show whether the header was missing or held a value of
// another type.
std::string HeaderText(const lib::amqp::Table& headers, const std::string& key) {
  auto found = headers.find(key);
  if (found == headers.end()) return "<absent>";
  const std::string* text = std::get_if<std::string>(&found->second);
  return text ? *text : "<not text>";
}

std::size_t CountStartingWith(const RecordingLogger& log, std::string_view prefix) {
  std::size_t n = 0;
  // Adds 1 for each line that matches. Prefixes are enough because the publisher's failure lines
  // end in error text that varies.
  for (const RecordingLogger::Line& line : log.Lines()) n += line.text.starts_with(prefix);
  return n;
}

constexpr std::chrono::seconds kLogWait{60};

// Durable stays false, which the restart test depends on. With `auto_delete`, the broker removes
// the exchange once its last binding is gone, so the shared broker is not left with one per run.
ExchangeParams Exchange(std::string name, std::string kind, bool auto_delete) {
  ExchangeParams exchange;
  exchange.Name = std::move(name);
  exchange.Kind = std::move(kind);
  exchange.AutoDelete = auto_delete;
  return exchange;
}

lib::amqp::Publishing Message(std::string body, lib::amqp::Table headers = {}) {
  lib::amqp::Publishing message;
  message.Headers = std::move(headers);
  message.Body = std::move(body);
  return message;
}

struct PublishLineCase {
  const char* name;
  // Null selects the publisher's built-in line.
  std::function<std::string(const LogParams&)> formatter;
  std::string line;  // "%e" stands for the exchange's name
};

TEST(PublisherTest, PublishesToTheExchangeItDeclaredAndLogsTheLine) {
  SKIP_WITHOUT_TEST_BROKER();
  const PublishLineCase cases[] = {
      {"default", nullptr, "{%e logstash.a.system}"},
      {"formatter", [](const LogParams& p) { return "to " + p.ExchangeName + " as " + p.Key; },
       "to %e as logstash.a.system"},
  };
  for (const PublishLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = Connect(lib::amqp::testing::TestBrokerUrl(), nopLogger());
    ASSERT_TRUE(connection);
    auto log = std::make_shared<RecordingLogger>();
    const std::string exchange = Unique("publisher-test");
    auto publisher = NewPublisher(connection, Exchange(exchange, "topic", true),
                                  {PublisherWithLogger({log, c.formatter})});
    ASSERT_TRUE(publisher) << publisher.error().Text();
    const std::string queue = BindQueue(*connection, exchange);  // fails if nothing was declared
    ASSERT_FALSE(queue.empty());
    Consumer consumer(*connection, queue);

    lib::amqp::Publishing message = Message("a line\n");
    message.ContentType = "text/plain";
    base::Error err =
        (*publisher)
            ->Publish(base::Context::Background(), "logstash.a.system", false, false, message);
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means success here and in
    // the other tests.
    ASSERT_FALSE(err) << err.Text();
    auto delivery = consumer.Next();
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->Exchange, exchange);
    EXPECT_EQ(delivery->RoutingKey, "logstash.a.system");
    EXPECT_EQ(delivery->Message.Body, "a line\n");
    EXPECT_EQ(delivery->Message.ContentType, "text/plain");
    EXPECT_TRUE(delivery->Message.Headers.empty()) << "passed through as it was";

    std::string line = c.line;
    // Swaps the two characters of the placeholder for the random name: "{%e logstash.a.system}"
    // becomes "{publisher-test-5 logstash.a.system}" if the number drawn is 5.
    line.replace(line.find("%e"), 2, exchange);
    const std::vector<RecordingLogger::Line> expected = {{"info", line}};
    // Compares the whole log, so an extra warning or a second publish line would fail too.
    EXPECT_EQ(log->Lines(), expected);
    EXPECT_FALSE((*publisher)->Broken());
    EXPECT_FALSE((*publisher)->Close());
  }
}

// Both table cases ask for something that exists with other properties, which the broker refuses
// with code 406. Such a refusal closes the channel and not the connection, so the cases can share
// one connection.
TEST(PublisherTest, NewPublisherFailsWhenItCannotPrepareItsChannel) {
  SKIP_WITHOUT_TEST_BROKER();
  auto connection = Connect(lib::amqp::testing::TestBrokerUrl(), nopLogger());
  ASSERT_TRUE(connection);
  auto setup = connection->Channel();
  ASSERT_TRUE(setup);
  const std::string fanout = Unique("publisher-test-fanout");
  // Auto-delete and non-durable, just like the publisher's later declaration, so the kind is the
  // one difference the broker can object to.
  ASSERT_FALSE((*setup)->ExchangeDeclare(fanout, "fanout", false, true, false, false, {}));
  const std::string limited_queue = Unique("publisher-test-queue");
  ASSERT_TRUE((*setup)->QueueDeclare(limited_queue, false, false, true, false,
                                     {{"x-max-length", std::int32_t{10}}}));

  const std::string prefix = "tools rabbitmq NewPublisher prepareChannelAndTransport failed: ";
  struct Case {
    const char* name;
    ExchangeParams exchange;
    std::vector<PublisherOption> options;
    std::string error;  // the text up to the broker's own words
  };
  QueueParams other_queue;
  other_queue.Name = limited_queue;
  other_queue.Exclusive = true;  // on the same connection; only the arguments differ
  const Case cases[] = {
      {"an exchange of another kind",
       Exchange(fanout, "topic", true),
       {},
       prefix + "tools rabbitmq Publisher prepareChannelAndTransport declareAndBind failed: "
                "tools rabbitmq Publisher declareAndBind ExchangeDeclare failed: Exception (406)"},
      {"a queue declared otherwise",
       Exchange(Unique("publisher-test"), "topic", true),
       {PublisherWithQueue(other_queue, "#")},
       prefix + "tools rabbitmq Publisher prepareChannelAndTransport declareAndBind failed: "
                "tools rabbitmq Publisher declareAndBind QueueDeclare failed: Exception (406)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto publisher = NewPublisher(connection, c.exchange, c.options);
    ASSERT_FALSE(publisher);
    EXPECT_TRUE(publisher.error().Text().starts_with(c.error)) << publisher.error().Text();
  }

  // Comes after the table because the cases need an open connection. This failure arises in
  // newChannel, before the broker is asked to declare anything, so the full text is known and
  // compared exactly.
  connection->Close(base::Context::Background());
  auto publisher = NewPublisher(connection, Exchange(Unique("publisher-test"), "topic", true));
  ASSERT_FALSE(publisher);
  EXPECT_EQ(publisher.error().Text(),
            prefix +
                "tools rabbitmq Publisher prepareChannelAndTransport newChannel failed: "
                "tools rabbitmq Publisher newChannel Channel failed: " +
                lib::amqp::kClosed.Text());
}

TEST(PublisherTest, InjectsTheTraceContextIntoTheHeaders) {
  SKIP_WITHOUT_TEST_BROKER();
  // The propagator is process-wide and injectTrace fetches it at every publish, so it must be set
  // before the first one. It combines two formats because the test checks both the "traceparent"
  // and the "baggage" header.
  lib::trace::SetTextMapPropagator(std::make_shared<const lib::trace::CompositePropagator>(
      std::vector<std::shared_ptr<const lib::trace::TextMapPropagator>>{
          std::make_shared<const lib::trace::TraceContextPropagator>(),
          std::make_shared<const lib::trace::BaggagePropagator>()}));
  auto connection = Connect(lib::amqp::testing::TestBrokerUrl(), nopLogger());
  ASSERT_TRUE(connection);
  const std::string exchange = Unique("publisher-test");
  // The empty configuration holds no logger, so this publisher falls back to nopLogger.
  auto publisher = NewPublisher(connection, Exchange(exchange, "topic", true),
                                {PublisherWithTraceInjection(), PublisherWithLogger({})});
  ASSERT_TRUE(publisher) << publisher.error().Text();
  const std::string queue = BindQueue(*connection, exchange);
  ASSERT_FALSE(queue.empty());
  Consumer consumer(*connection, queue);

  auto [traced, span] = lib::trace::Tracer("test").Start(base::Context::Background(), "request");
  auto baggage = lib::trace::Baggage::Parse("tenant=7");
  ASSERT_TRUE(baggage);
  // Baggage is added to the context that already carries the span, so a single context supplies
  // both headers.
  const base::Context ctx = lib::trace::ContextWithBaggage(traced, *baggage);
  // W3C Trace Context layout: version 00, trace id, span id, then flags, where 01 marks a sampled
  // span.
  const std::string traceparent = "00-" + span->span_context().trace_id().Hex() + "-" +
                                  span->span_context().span_id().Hex() + "-01";

  // This message starts with an empty header table; the next brings a header of its own, which
  // must survive beside the injected ones.
  ASSERT_FALSE((*publisher)->Publish(ctx, "k", false, false, Message("no headers")));
  ASSERT_FALSE(
      (*publisher)
          ->Publish(ctx, "k", false, false, Message("headers", {{"x-count", std::int32_t{7}}})));
  auto first = consumer.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(HeaderText(first->Message.Headers, "traceparent"), traceparent);
  EXPECT_EQ(HeaderText(first->Message.Headers, "baggage"), "tenant=7");
  auto second = consumer.Next();
  ASSERT_TRUE(second);
  EXPECT_EQ(HeaderText(second->Message.Headers, "traceparent"), traceparent);
  ASSERT_TRUE(second->Message.Headers.contains("x-count"));
  // Compares type as well as value, so a count turned into text would fail.
  EXPECT_EQ(second->Message.Headers.at("x-count"), lib::amqp::FieldValue(std::int32_t{7}));
  span->End();
}

// The watcher ends on a clean close of the connection or on Close; retries stop with it.
TEST(PublisherTest, RetriesStopOnceTheWatcherHasEnded) {
  SKIP_WITHOUT_TEST_BROKER();
  // Both ways of ending the watcher must have the same effect on a publisher that has retries
  // switched on.
  for (const bool close_the_connection : {true, false}) {
    SCOPED_TRACE(close_the_connection ? "the connection closed" : "the publisher closed");
    auto connection = Connect(lib::amqp::testing::TestBrokerUrl(), nopLogger());
    ASSERT_TRUE(connection);
    auto log = std::make_shared<RecordingLogger>();
    auto publisher = NewPublisher(connection, Exchange(Unique("publisher-test"), "topic", true),
                                  {PublisherWithRetries(), PublisherWithLogger({log, {}})});
    ASSERT_TRUE(publisher) << publisher.error().Text();
    if (close_the_connection) {
      connection->Close(base::Context::Background());
    } else {
      EXPECT_FALSE((*publisher)->Close());
    }
    // Bounds a publish that would otherwise keep retrying. If the deadline ended it, the error
    // would start with the BackoffRetry text and the prefix check below would fail.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
    base::Error err = (*publisher)->Publish(ctx, "k", false, false, Message("late"));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("tools rabbitmq Publisher Publish retryPublish failed: "))
        << err.Text();
    // At least one and not exactly one: the watcher notices the closed connection on its own
    // thread, so a few retries may happen before it sets `connClosed`.
    EXPECT_GE(CountStartingWith(*log, "tools rabbitmq Publisher Publish failed: "), 1u);
    EXPECT_EQ(CountStartingWith(*log, "tools rabbitmq Publisher watchReconnect"), 0u)
        << "a clean end";
  }
}

// On a broker of the test's own: stopping the application drops the connection and, being
// non-durable, the exchange and the queue.
TEST(PublisherTest, CarriesOnAcrossABrokerRestart) {
  SKIP_WITHOUT_TEST_BROKER();
  lib::amqp::testing::PrivateBroker broker;
  ASSERT_TRUE(broker.Started()) << broker.Failure();
  auto connection_log = std::make_shared<RecordingLogger>();
  auto connection = Connect(broker.Url(), connection_log);
  ASSERT_TRUE(connection);
  // A fixed name cannot clash on a private broker. Both publishers declare this exchange with
  // equal parameters, so the second declaration is accepted.
  const ExchangeParams exchange = Exchange("logstash", "topic", false);
  QueueParams bound;
  bound.Name = "resumed";
  // An exclusive queue goes away with its connection, so messages can arrive later only if the
  // publisher declares and binds it again.
  bound.Exclusive = true;
  auto retrying_log = std::make_shared<RecordingLogger>();
  auto retrying = NewPublisher(connection, exchange,
                               {PublisherWithRetries(), PublisherWithLogger({retrying_log, {}}),
                                PublisherWithQueue(bound, "logstash.#")});
  ASSERT_TRUE(retrying) << retrying.error().Text();
  auto once_log = std::make_shared<RecordingLogger>();
  // No retries and no queue: each publish makes one attempt, which makes the failures countable.
  auto once = NewPublisher(connection, exchange, {PublisherWithLogger({once_log, {}})});
  ASSERT_TRUE(once) << once.error().Text();

  ASSERT_TRUE(broker.Ctl("stop_app"));
  // Waits until the connection has noticed the loss and is backing off, so that the publishes
  // below meet a connection known to be down.
  ASSERT_TRUE(connection_log->WaitFor("Retrying in 1s\n", 1, kLogWait)) << "re-dialling";
  // Broken is read before each publish, that is after 0 to 10 failures, and must still be false;
  // the eleventh failure takes the count past 10.
  for (int attempt = 1; attempt <= 11; ++attempt) {
    EXPECT_FALSE((*once)->Broken()) << "after " << attempt - 1 << " failures";
    base::Error err =
        (*once)->Publish(base::Context::Background(), "logstash.x", false, false, Message("lost"));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("tools rabbitmq Publisher Publish retryPublish failed: "))
        << err.Text();
  }
  EXPECT_TRUE((*once)->Broken());
  // Eleven publishes, eleven warnings: without the retry option none was attempted twice.
  EXPECT_EQ(CountStartingWith(*once_log, "tools rabbitmq Publisher Publish failed: "), 11u);

  // A batch retried as a whole while nothing of it went out.
  lib::amqp::PublishedBatch resumed{.published = 0, .error = base::Error::New("not finished")};
  // The call blocks until the broker is back, and this thread has to start the broker meanwhile.
  // `resumed` is declared before the thread, so it outlives it, and is read after the join, so it
  // needs no lock.
  std::jthread publishing([&] {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 90s);
    std::vector<lib::amqp::Publishing> batch;
    batch.push_back(Message("kept"));
    batch.push_back(Message("kept too"));
    resumed = (*retrying)->PublishBatch(ctx, "logstash.y", false, false, std::move(batch));
  });
  // Makes sure one attempt has failed before the broker returns; otherwise the batch might go out
  // at the first try and leave the retry untested.
  ASSERT_TRUE(retrying_log->WaitFor("Retrying in 1s\n", 1, kLogWait)) << "a failed attempt";
  ASSERT_TRUE(broker.Ctl("start_app"));
  publishing.join();
  EXPECT_FALSE(resumed.error) << resumed.error.Text();
  // The count is summed over attempts: 0 for those that failed, then 2 from the one that got
  // through.
  EXPECT_EQ(resumed.published, 2u);
  // Consuming can start this late because the queue holds both messages. It works on this
  // connection because the publisher declared the exclusive queue again through it.
  Consumer consumer(*connection, bound.Name);
  for (const char* body : {"kept", "kept too"}) {
    auto delivery = consumer.Next();
    ASSERT_TRUE(delivery) << "re-declared and bound before the retry published";
    EXPECT_EQ(delivery->Message.Body, body);
  }

  // This publisher has a watcher of its own, which logs this line after storing the new channel.
  // Its publish gets a single attempt, so sending earlier could still hit the old channel.
  ASSERT_TRUE(once_log->WaitFor("tools rabbitmq Publisher watchReconnect reconnected successfully",
                                1, kLogWait));
  EXPECT_FALSE(
      (*once)->Publish(base::Context::Background(), "logstash.x", false, false, Message("sent")));
  // The count drops from 11 straight to 0, not to 10.
  EXPECT_FALSE((*once)->Broken()) << "one success resets the count";
}

}  // namespace
}  // namespace tools::rabbitmq
