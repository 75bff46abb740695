// The client against the real test broker.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/scoped_fd.h"
#include "lib/amqp/amqp.h"
#include "lib/amqp/testing/receive.h"
#include "lib/amqp/testing/test_broker.h"

namespace lib::amqp {
namespace {

using namespace std::chrono_literals;
using testing::ReceiveWithin;

// Names no other test (or concurrent run) uses.
std::string UniqueName(std::string_view what) {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return fmt::format("lib-amqp-{}-{}-{}-{}", info->name(), what, ::getpid(), ++counter);
}

std::shared_ptr<Connection> MustDial(DialOptions options = {}) {
  if (options.url.empty()) options.url = testing::TestBrokerUrl();
  auto connection = Dial(options);
  if (!connection) ADD_FAILURE() << connection.error().Text();
  return connection ? *connection : nullptr;
}

std::shared_ptr<Channel> MustOpen(Connection& connection) {
  auto channel = connection.OpenChannel();
  if (!channel) ADD_FAILURE() << channel.error().Text();
  return channel ? *channel : nullptr;
}

// An exclusive queue: it goes away with the connection.
std::string TemporaryQueue(Channel& channel) {
  auto queue = channel.QueueDeclare(UniqueName("q"), false, true, true, false, {});
  if (!queue) ADD_FAILURE() << queue.error().Text();
  return queue ? queue->Name : "";
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_BROKER();
    connection_ = MustDial();
    ASSERT_TRUE(connection_);
    channel_ = MustOpen(*connection_);
    ASSERT_TRUE(channel_);
  }

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Channel> channel_;
};

TEST(DialTest, FailuresNameTheBrokerButNeverThePassword) {
  SKIP_WITHOUT_TEST_BROKER();
  const std::string host_port = testing::TestBrokerHost() + ":" + testing::TestBrokerPort();
  struct Case {
    std::string url;
    std::string locale;
    std::string expected;
  } cases[] = {
      {"amqp://guest:guest@127.0.0.1:1/", "en_US", "amqp dial 127.0.0.1:1: Connection refused"},
      {"amqp://guest:wr0ng-pa55@" + host_port + "/", "en_US",
       "Exception (403) Reason: \"ACCESS_REFUSED"},
      {"amqp://guest:guest@" + host_port + "/no-such-vhost", "en_US",
       "Exception (530) Reason: \"NOT_ALLOWED"},
      {"amqp://guest:wr0ng-pa55@" + host_port + "/", "de_DE",
       "locale \"de_DE\" is not supported, only \"en_US\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    DialOptions options;
    options.url = c.url;
    options.locale = c.locale;
    auto connection = Dial(options);
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error().Text().find(c.expected), std::string::npos)
        << connection.error().Text();
    EXPECT_EQ(connection.error().Text().find("wr0ng-pa55"), std::string::npos);
  }
}

// A peer that takes the TCP connection but never speaks AMQP.
TEST(DialTest, SilentPeerFailsTheDialAtItsTimeout) {
  base::ScopedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener.Get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size), 0);

  DialOptions options;
  options.url = fmt::format("amqp://guest:guest@127.0.0.1:{}/", ntohs(address.sin_port));
  options.connect_timeout = 1s;
  auto connection = Dial(options);
  ASSERT_FALSE(connection);
  EXPECT_EQ(
      connection.error().Text(),
      fmt::format("amqp dial 127.0.0.1:{}: amqp: request timed out", ntohs(address.sin_port)));
}

TEST_F(ClientTest, RoundTripKeepsPropertiesHeadersAndALargeBody) {
  const std::string exchange = UniqueName("x");
  ASSERT_FALSE(channel_->ExchangeDeclare(exchange, "topic", false, true, false, false, {}));
  const std::string queue = TemporaryQueue(*channel_);
  ASSERT_FALSE(channel_->QueueBind(queue, "logs.#", exchange, false, {}));
  auto deliveries = channel_->Consume(queue, "", true, false, false, false, {});
  ASSERT_TRUE(deliveries) << deliveries.error().Text();

  Publishing full;
  full.Headers = {{"flag", true},
                  {"int32", std::int32_t{-7}},
                  {"int64", std::int64_t{1} << 40},
                  {"ratio", 0.25},
                  {"text", std::string("naïve")}};
  full.ContentType = "application/json";
  full.ContentEncoding = "identity";
  full.DeliveryMode = 2;
  full.Priority = 3;
  full.CorrelationId = "corr";
  full.ReplyTo = "reply";
  full.Expiration = "60000";
  full.MessageId = "id-1";
  full.Timestamp = 1700000000;
  full.Type = "kind";
  full.UserId = "guest";  // the broker checks it against the login
  full.AppId = "app";
  // Over two frames of the negotiated 131072 bytes.
  full.Body.resize(300'000);
  for (std::size_t i = 0; i < full.Body.size(); ++i) full.Body[i] = static_cast<char>(i % 251);
  ASSERT_FALSE(channel_->Publish(exchange, "logs.a", false, false, full));
  Publishing bare;
  ASSERT_FALSE(channel_->Publish(exchange, "logs.b", false, false, bare));

  auto first = ReceiveWithin(**deliveries);
  ASSERT_TRUE(first.value);
  const Delivery& got = *first.value;
  EXPECT_EQ(got.Exchange, exchange);
  EXPECT_EQ(got.RoutingKey, "logs.a");
  EXPECT_FALSE(got.Redelivered);
  EXPECT_FALSE(got.ConsumerTag.empty());
  EXPECT_EQ(got.Message.Headers, full.Headers);
  EXPECT_EQ(got.Message.ContentType, full.ContentType);
  EXPECT_EQ(got.Message.ContentEncoding, full.ContentEncoding);
  EXPECT_EQ(got.Message.DeliveryMode, full.DeliveryMode);
  EXPECT_EQ(got.Message.Priority, full.Priority);
  EXPECT_EQ(got.Message.CorrelationId, full.CorrelationId);
  EXPECT_EQ(got.Message.ReplyTo, full.ReplyTo);
  EXPECT_EQ(got.Message.Expiration, full.Expiration);
  EXPECT_EQ(got.Message.MessageId, full.MessageId);
  EXPECT_EQ(got.Message.Timestamp, full.Timestamp);
  EXPECT_EQ(got.Message.Type, full.Type);
  EXPECT_EQ(got.Message.UserId, full.UserId);
  EXPECT_EQ(got.Message.AppId, full.AppId);
  EXPECT_TRUE(got.Message.Body == full.Body);

  auto second = ReceiveWithin(**deliveries);
  ASSERT_TRUE(second.value);
  EXPECT_EQ(second.value->RoutingKey, "logs.b");
  EXPECT_TRUE(second.value->Message.Headers.empty());
  EXPECT_TRUE(second.value->Message.ContentType.empty());
  EXPECT_EQ(second.value->Message.DeliveryMode, 0);
  EXPECT_TRUE(second.value->Message.Body.empty());
}

TEST_F(ClientTest, QosAckAndRejectWithAndWithoutRequeue) {
  const std::string queue = TemporaryQueue(*channel_);
  ASSERT_FALSE(channel_->Qos(1, 0, false));
  Publishing message;
  message.Body = "one";
  ASSERT_FALSE(channel_->Publish("", queue, false, false, message));
  message.Body = "two";
  ASSERT_FALSE(channel_->Publish("", queue, false, false, message));
  auto deliveries = channel_->Consume(queue, "worker", false, false, false, false, {});
  ASSERT_TRUE(deliveries) << deliveries.error().Text();

  auto first = ReceiveWithin(**deliveries);
  ASSERT_TRUE(first.value);
  EXPECT_EQ(first.value->Message.Body, "one");
  EXPECT_EQ(first.value->ConsumerTag, "worker");
  // With a prefetch of one, the second message waits in the queue while the first is unacked.
  auto declared = channel_->QueueDeclare(queue, false, true, true, false, {});
  ASSERT_TRUE(declared) << declared.error().Text();
  EXPECT_EQ(declared->Messages, 1u);
  EXPECT_EQ(declared->Consumers, 1u);

  ASSERT_FALSE(first.value->Reject(true));
  auto again = ReceiveWithin(**deliveries);
  ASSERT_TRUE(again.value);
  EXPECT_EQ(again.value->Message.Body, "one");
  EXPECT_TRUE(again.value->Redelivered);
  ASSERT_FALSE(again.value->Ack(false));

  auto second = ReceiveWithin(**deliveries);
  ASSERT_TRUE(second.value);
  EXPECT_EQ(second.value->Message.Body, "two");
  ASSERT_FALSE(second.value->Reject(false));
  ASSERT_FALSE(channel_->Cancel("worker", false));
  declared = channel_->QueueDeclare(queue, false, true, true, false, {});
  ASSERT_TRUE(declared) << declared.error().Text();
  EXPECT_EQ(declared->Messages, 0u);

  EXPECT_TRUE(Delivery{}.Ack(false).Is(kDeliveryNotInitialized));
  EXPECT_TRUE(Delivery{}.Reject(true).Is(kDeliveryNotInitialized));
}

TEST_F(ClientTest, CancelByUsOrByTheBrokerClosesTheDeliveryQueue) {
  const std::string queue = TemporaryQueue(*channel_);
  auto ours = channel_->Consume(queue, "ours", true, false, false, false, {});
  ASSERT_TRUE(ours) << ours.error().Text();
  ASSERT_FALSE(channel_->Cancel("ours", false));
  EXPECT_TRUE(ReceiveWithin(**ours).closed);

  const std::string shared = UniqueName("q");
  ASSERT_TRUE(channel_->QueueDeclare(shared, false, true, false, false, {}));
  auto theirs = channel_->Consume(shared, "", true, false, false, false, {});
  ASSERT_TRUE(theirs) << theirs.error().Text();
  ASSERT_TRUE(testing::BrokerCtl("delete_queue " + shared));
  EXPECT_TRUE(ReceiveWithin(**theirs).closed);
  EXPECT_FALSE(channel_->IsClosed());
}

// More deliveries than the queue holds, and more bytes than the client keeps for a lagging
// consumer before it stops reading: nothing is lost and the order holds, for messages published
// one by one and in batches alike.
TEST_F(ClientTest, SlowConsumerLosesNothingAndKeepsTheOrder) {
  const std::string queue = TemporaryQueue(*channel_);
  constexpr int kMessages = 1000;
  constexpr int kBatch = 100;
  std::vector<Publishing> batch;
  for (int i = 0; i < kMessages; ++i) {
    Publishing message;
    message.Body = fmt::format("{:06}", i);
    message.Body.resize(4096, '.');
    if (i < kMessages / 2) {
      ASSERT_FALSE(channel_->Publish("", queue, false, false, message));
      continue;
    }
    batch.push_back(std::move(message));
    if (batch.size() < kBatch) continue;
    const PublishedBatch outcome = channel_->PublishBatch("", queue, false, false, batch);
    ASSERT_FALSE(outcome.error) << outcome.error.Text();
    ASSERT_EQ(outcome.published, batch.size());
    batch.clear();
  }
  auto deliveries = channel_->Consume(queue, "", false, false, false, false, {});
  ASSERT_TRUE(deliveries);
  // The consumer starts reading once the broker has handed everything out.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto declared = channel_->QueueDeclare(queue, false, true, true, false, {});
    ASSERT_TRUE(declared) << declared.error().Text();
    if (declared->Messages == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << declared->Messages << " not sent";
  }
  Delivery last;
  for (int i = 0; i < kMessages; ++i) {
    auto got = ReceiveWithin(**deliveries);
    ASSERT_TRUE(got.value) << "after " << i << " deliveries";
    ASSERT_EQ(got.value->Message.Body.substr(0, 6), fmt::format("{:06}", i));
    last = std::move(*got.value);
  }
  EXPECT_FALSE(last.Ack(true));
}

TEST_F(ClientTest, DeclarationConflictClosesTheChannelButNotTheConnection) {
  const std::string exchange = UniqueName("x");
  ASSERT_FALSE(channel_->ExchangeDeclare(exchange, "topic", false, true, false, false, {}));
  const std::string queue = TemporaryQueue(*channel_);
  auto deliveries = channel_->Consume(queue, "", true, false, false, false, {});
  ASSERT_TRUE(deliveries);

  base::Error error = channel_->ExchangeDeclare(exchange, "direct", false, true, false, false, {});
  EXPECT_NE(error.Text().find("Exception (406) Reason: \"PRECONDITION_FAILED"), std::string::npos)
      << error.Text();
  EXPECT_TRUE(channel_->IsClosed());
  EXPECT_TRUE(ReceiveWithin(**deliveries).closed);
  EXPECT_TRUE(channel_->Publish(exchange, "k", false, false, {}).Is(kClosed));
  EXPECT_TRUE(channel_->Close().Is(kClosed));

  EXPECT_FALSE(connection_->IsClosed());
  auto other = MustOpen(*connection_);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->ExchangeDeclare(exchange, "topic", false, true, false, false, {}));
}

TEST_F(ClientTest, CleanCloseIsReportedWithoutValueAndEverythingFailsAfterwards) {
  auto ended = std::make_shared<base::Channel<base::Error>>(1);
  connection_->NotifyClose(ended);
  const std::string queue = TemporaryQueue(*channel_);
  auto deliveries = channel_->Consume(queue, "", true, false, false, false, {});
  ASSERT_TRUE(deliveries);
  EXPECT_FALSE(connection_->LocalAddr().empty());

  ASSERT_FALSE(connection_->Close());
  EXPECT_TRUE(ReceiveWithin(*ended).closed);
  EXPECT_TRUE(connection_->IsClosed());
  EXPECT_TRUE(channel_->IsClosed());
  EXPECT_TRUE(ReceiveWithin(**deliveries).closed);
  EXPECT_TRUE(connection_->LocalAddr().empty());

  EXPECT_TRUE(connection_->Close().Is(kClosed));
  EXPECT_TRUE(connection_->OpenChannel().error().Is(kClosed));
  EXPECT_TRUE(channel_->Publish("", queue, false, false, {}).Is(kClosed));
  const std::vector<Publishing> batch(2);
  const PublishedBatch refused = channel_->PublishBatch("", queue, false, false, batch);
  EXPECT_TRUE(refused.error.Is(kClosed));
  EXPECT_EQ(refused.published, 0u);
  EXPECT_TRUE(channel_->QueueDeclare("", false, true, true, false, {}).error().Is(kClosed));

  auto late = std::make_shared<base::Channel<base::Error>>(1);
  connection_->NotifyClose(late);
  EXPECT_TRUE(ReceiveWithin(*late).closed);
  auto blocked = std::make_shared<base::Channel<bool>>(1);
  connection_->NotifyBlocked(blocked);
  EXPECT_TRUE(ReceiveWithin(*blocked).closed);
}

TEST_F(ClientTest, DestructionClosesCleanly) {
  auto ended = std::make_shared<base::Channel<base::Error>>(1);
  connection_->NotifyClose(ended);
  connection_.reset();
  EXPECT_TRUE(ReceiveWithin(*ended).closed);
  EXPECT_TRUE(channel_->IsClosed());
  EXPECT_TRUE(
      channel_->ExchangeDeclare("amq.topic", "topic", true, false, false, false, {}).Is(kClosed));
}

TEST_F(ClientTest, MessageOverTheBodyLimitBreaksTheConnection) {
  DialOptions options;
  options.max_body_size = 1000;
  auto small = MustDial(options);
  ASSERT_TRUE(small);
  auto ended = std::make_shared<base::Channel<base::Error>>(1);
  small->NotifyClose(ended);
  auto channel = MustOpen(*small);
  ASSERT_TRUE(channel);
  const std::string queue = TemporaryQueue(*channel);
  ASSERT_TRUE(channel->Consume(queue, "", true, false, false, false, {}));
  Publishing message;
  message.Body.assign(1001, 'x');
  ASSERT_FALSE(channel->Publish("", queue, false, false, message));

  auto report = ReceiveWithin(*ended);
  ASSERT_TRUE(report.value);
  EXPECT_EQ(report.value->Text(),
            "amqp: incoming message body of 1001 bytes is over the limit of 1000 bytes");
  EXPECT_TRUE(small->IsClosed());
}

TEST_F(ClientTest, HeartbeatsKeepAnIdleConnectionAlive) {
  DialOptions options;
  options.heartbeat = 1s;
  auto idle = MustDial(options);
  ASSERT_TRUE(idle);
  auto ended = std::make_shared<base::Channel<base::Error>>(1);
  idle->NotifyClose(ended);
  // Three heartbeat intervals without traffic: either side would give up after two silent ones.
  auto report = ReceiveWithin(*ended, 3500ms);
  EXPECT_FALSE(report.value) << report.value->Text();
  EXPECT_FALSE(report.closed);
  EXPECT_FALSE(idle->IsClosed());
  auto channel = MustOpen(*idle);
  ASSERT_TRUE(channel);
  EXPECT_FALSE(channel->ExchangeDeclare("amq.topic", "topic", true, false, false, false, {}));
}

TEST_F(ClientTest, ManyThreadsPublishOnOneChannel) {
  const std::string queue = TemporaryQueue(*channel_);
  auto consumer = MustOpen(*connection_);
  ASSERT_TRUE(consumer);
  auto deliveries = consumer->Consume(queue, "", true, false, false, false, {});
  ASSERT_TRUE(deliveries);

  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> publishers;
    for (int t = 0; t < kThreads; ++t) {
      publishers.emplace_back([&, t] {
        Publishing message;
        for (int i = 0; i < kEach; ++i) {
          message.Body = fmt::format("{}-{}", t, i);
          if (channel_->Publish("", queue, false, false, message)) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto got = ReceiveWithin(**deliveries);
    ASSERT_TRUE(got.value) << "after " << n << " deliveries";
    int t = 0;
    int i = 0;
    ASSERT_EQ(std::sscanf(got.value->Message.Body.c_str(), "%d-%d", &t, &i), 2);
    // Each publisher's messages arrive in the order it sent them.
    EXPECT_EQ(i, next[t]++);
  }
}

}  // namespace
}  // namespace lib::amqp
