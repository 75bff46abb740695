#include "tools/rabbitmq/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lib/amqp/testing/test_broker.h"
#include "lib/log/testing/recording_logger.h"

namespace tools::rabbitmq {
namespace {

using RecordingLogger = lib::log::testing::RecordingLogger<Logger>;
using namespace std::chrono_literals;

ConnectionFactory DialerOf(const std::string& url) {
  return [url] { return lib::amqp::Dial({.url = url}); };
}

// The connection of a test with its recorded log, dialled once at the start.
struct Dialled {
  explicit Dialled(const std::string& url) {
    auto first = lib::amqp::Dial({.url = url});
    if (!first) return;
    connection = NewConnection(*first, DialerOf(url), {ConnectionWithLogger({log, {}})});
  }
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<Connection> connection;
};

NotifyQueue Queue(std::size_t capacity) {
  return std::make_shared<base::Channel<base::Error>>(capacity);
}

// The queue's next value, or nullopt when it closed; fails the test when neither came in time.
std::optional<base::Error> ReceiveWithin(const NotifyQueue& queue, std::chrono::seconds timeout) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  std::optional<base::Error> value = queue->Receive(ctx);
  EXPECT_FALSE(ctx.Done()) << "no notice within " << timeout.count() << " s";
  return value;
}

constexpr std::chrono::seconds kLogWait{60};

std::size_t CountStartingWith(const RecordingLogger& log, std::string_view prefix) {
  std::size_t n = 0;
  for (const RecordingLogger::Line& line : log.Lines()) n += line.text.starts_with(prefix);
  return n;
}

// An open queue with room takes a value; a closed one does not.
bool Untouched(const NotifyQueue& queue_with_room) { return queue_with_room->TrySend({}); }

TEST(ConnectionTest, CloseBroadcastsCloseOnceAndEndsTheWatcher) {
  SKIP_WITHOUT_TEST_BROKER();
  Dialled dialled(lib::amqp::testing::TestBrokerUrl());
  ASSERT_TRUE(dialled.connection);
  Connection& connection = *dialled.connection;
  ASSERT_TRUE(dialled.log->WaitFor("tools rabbitmq Connection watchReconnect start", 1, kLogWait));
  NotifyQueue closed = connection.NotifyClose(Queue(1));
  NotifyQueue reconnected = connection.NotifyReconnect(Queue(1));
  EXPECT_TRUE(connection.IsAlive());

  connection.Close(base::Context::Background());
  std::optional<base::Error> notice = ReceiveWithin(closed, 10s);
  ASSERT_TRUE(notice) << "a queue with room keeps the value";
  EXPECT_FALSE(*notice) << notice->Text();
  EXPECT_FALSE(ReceiveWithin(closed, 1s)) << "closed after the one notice";
  EXPECT_TRUE(Untouched(reconnected));
  EXPECT_FALSE(connection.IsAlive());
  EXPECT_TRUE(connection.IsClosed());

  connection.Close(base::Context::Background());  // does nothing: no second close, no error line
  EXPECT_FALSE(connection.IsAlive());
  // Subscribing after the end hears of it at once instead of waiting for good.
  NotifyQueue late = connection.NotifyClose(Queue(0));
  EXPECT_FALSE(ReceiveWithin(late, 10s)) << "closed without a value";
  dialled.connection.reset();  // joins the watcher and the log worker: every line is in
  const std::vector<RecordingLogger::Line> expected = {
      {"info", "tools rabbitmq Connection watchReconnect start"},
      {"info", "tools rabbitmq Connection broadcastClose"},
  };
  EXPECT_EQ(dialled.log->Lines(), expected);
}

TEST(ConnectionTest, ChannelsOpenOnTheCurrentConnection) {
  SKIP_WITHOUT_TEST_BROKER();
  Dialled dialled(lib::amqp::testing::TestBrokerUrl());
  ASSERT_TRUE(dialled.connection);
  auto channel = dialled.connection->Channel();
  ASSERT_TRUE(channel) << channel.error().Text();
  EXPECT_FALSE(dialled.connection->LocalAddr().empty());
  EXPECT_FALSE(dialled.connection->IsClosed());
  dialled.connection->Close(base::Context::Background());
  auto refused = dialled.connection->Channel();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(lib::amqp::kClosed)) << refused.error().Text();
}

// Outages on a broker of the test's own: stopping the application (the port is refused until it
// starts again), then the broker closing every connection (the port stays open).
TEST(ConnectionTest, ReDialsAfterOutagesAndTellsReconnectSubscribersOnce) {
  SKIP_WITHOUT_TEST_BROKER();
  lib::amqp::testing::PrivateBroker broker;
  ASSERT_TRUE(broker.Started()) << broker.Failure();
  Dialled dialled(broker.Url());
  ASSERT_TRUE(dialled.connection);
  Connection& connection = *dialled.connection;
  RecordingLogger& log = *dialled.log;

  // Subscribed to both kinds; reads only the reconnect notice. (Queues that are read have room:
  // the notice may come before the test is back from rabbitmqctl.)
  NotifyQueue closed = connection.NotifyClose(Queue(1));
  NotifyQueue reconnected = connection.NotifyReconnect(Queue(1));
  ASSERT_TRUE(broker.Ctl("stop_app"));
  ASSERT_TRUE(log.WaitFor("Retrying in 1s\n", 1, kLogWait)) << "re-dialling";
  EXPECT_FALSE(connection.IsAlive());
  EXPECT_FALSE(connection.Channel()) << "the handle is the closed connection meanwhile";
  const std::size_t lines_before_close = log.Lines().size();
  connection.Close(base::Context::Background());  // a re-dial holds the flag: nothing happens
  EXPECT_EQ(log.Lines().size(), lines_before_close) << "nothing closed, nothing logged";
  ASSERT_TRUE(broker.Ctl("start_app"));
  std::optional<base::Error> notice = ReceiveWithin(reconnected, 60s);
  ASSERT_TRUE(notice) << "the reader was waiting";
  EXPECT_FALSE(*notice) << notice->Text();
  EXPECT_TRUE(connection.IsAlive());
  EXPECT_TRUE(Untouched(closed));
  auto channel = connection.Channel();
  EXPECT_TRUE(channel) << channel.error().Text();
  ASSERT_TRUE(log.WaitFor("tools rabbitmq Connection broadcastReconnect", 1, kLogWait));
  EXPECT_EQ(CountStartingWith(log, "tools rabbitmq Connection watchReconnect NotifyClose failed: "),
            1u);
  EXPECT_EQ(log.Count("tools rabbitmq Connection attemptReconnect reconnected successfully"), 1u);

  // A subscriber that is not reading only sees its queue closed.
  NotifyQueue unread = connection.NotifyReconnect(Queue(0));
  NotifyQueue read = connection.NotifyReconnect(Queue(1));
  ASSERT_TRUE(broker.Ctl("close_all_connections test"));
  notice = ReceiveWithin(read, 60s);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(*notice) << notice->Text();
  EXPECT_FALSE(ReceiveWithin(unread, 1s));
  EXPECT_TRUE(connection.IsAlive());
  ASSERT_TRUE(log.WaitFor("tools rabbitmq Connection broadcastReconnect", 2, kLogWait));
  EXPECT_EQ(log.Count("tools rabbitmq Connection attemptReconnect reconnected successfully"), 2u);

  // Going away while re-dialling ends the back-off wait at once.
  const std::size_t retries = log.Count("Retrying in 1s\n");
  ASSERT_TRUE(broker.Ctl("stop_app"));
  ASSERT_TRUE(log.WaitFor("Retrying in 1s\n", retries + 1, kLogWait));
  dialled.connection.reset();  // would wait for a dial that cannot succeed if the wait went on
}

}  // namespace
}  // namespace tools::rabbitmq
