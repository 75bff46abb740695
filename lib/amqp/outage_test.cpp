// The broker ends the connection: each test has a broker of its own, so the outage disturbs no
// other test.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "lib/amqp/amqp.h"
#include "lib/amqp/testing/receive.h"
#include "lib/amqp/testing/test_broker.h"

namespace lib::amqp {
namespace {

using namespace std::chrono_literals;
using testing::ReceiveWithin;

// The parameter is the command given to the broker's control tool to end the connection.
class OutageTest : public ::testing::TestWithParam<const char*> {};

// The broker waits 30 s for close-ok before it drops the socket; a client that reads all the time
// reports the close long before.
TEST_P(OutageTest, BrokerCloseIsReportedAtOnceWithItsError) {
  SKIP_WITHOUT_TEST_BROKER();
  testing::PrivateBroker broker;
  ASSERT_TRUE(broker.Started()) << broker.Failure();
  DialOptions options;
  options.url = broker.Url();
  auto connection = Dial(options);
  ASSERT_TRUE(connection) << connection.error().Text();
  // Room for one is enough, since the end of a connection is reported once.
  auto ended = std::make_shared<base::Channel<base::Error>>(1);
  (*connection)->NotifyClose(ended);
  auto channel = (*connection)->OpenChannel();
  ASSERT_TRUE(channel);
  auto queue = (*channel)->QueueDeclare("", false, true, true, false, {});
  ASSERT_TRUE(queue);
  auto deliveries = (*channel)->Consume(queue->Name, "", true, false, false, false, {});
  ASSERT_TRUE(deliveries);

  // Taken before the command, so the limit below includes the time the command itself takes.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(broker.Ctl(GetParam()));
  auto report = ReceiveWithin(*ended, 10s);
  ASSERT_TRUE(report.value) << "no report within 10 s";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Only the start of the text is compared, because what follows the dash depends on the command.
  EXPECT_NE(report.value->Text().find("Exception (320) Reason: \"CONNECTION_FORCED - "),
            std::string::npos)
      << report.value->Text();
  // After its single report the subscriber's channel is closed, which tells a reader that nothing
  // more will come.
  EXPECT_TRUE(ReceiveWithin(*ended).closed);
  EXPECT_TRUE((*connection)->IsClosed());
  // The end of the connection also closes the delivery channels of its consumers, so their readers
  // do not hang.
  EXPECT_TRUE(ReceiveWithin(**deliveries).closed);
  EXPECT_TRUE((*channel)->Publish("", queue->Name, false, false, {}).Is(kClosed));

  // A subscriber that registers after the end still receives the original error instead of waiting
  // for an event that has passed.
  auto late = std::make_shared<base::Channel<base::Error>>(1);
  (*connection)->NotifyClose(late);
  auto again = ReceiveWithin(*late);
  ASSERT_TRUE(again.value);
  EXPECT_EQ(again.value->Text(), report.value->Text());
}

INSTANTIATE_TEST_SUITE_P(Outages, OutageTest,
                         ::testing::Values("close_all_connections going-away", "stop_app"));

// Thaws a frozen broker however the test ends, so that its destructor can stop it.
class Frozen {
 public:
  // A stopped process keeps its TCP connections open in the kernel, so the client sees no end of
  // stream, only silence.
  explicit Frozen(int pid) : pid_(pid) { ok_ = ::kill(pid_, SIGSTOP) == 0; }
  ~Frozen() { ::kill(pid_, SIGCONT); }
  bool ok() const { return ok_; }

 private:
  int pid_;
  bool ok_ = false;
};

TEST(HeartbeatTest, SilentBrokerIsGivenUpAfterTwoHeartbeatIntervals) {
  SKIP_WITHOUT_TEST_BROKER();
  testing::PrivateBroker broker;
  ASSERT_TRUE(broker.Started()) << broker.Failure();
  ASSERT_GT(broker.Pid(), 0);
  DialOptions options;
  options.url = broker.Url();
  // With 1 s the session gives up after more than 2 s of silence, well within the 10 s allowed
  // below.
  options.heartbeat = 1s;
  auto connection = Dial(options);
  ASSERT_TRUE(connection) << connection.error().Text();
  auto ended = std::make_shared<base::Channel<base::Error>>(1);
  (*connection)->NotifyClose(ended);
  auto channel = (*connection)->OpenChannel();
  ASSERT_TRUE(channel);

  // Declared after `broker` and therefore destroyed before it, so the process runs again by the
  // time the broker is stopped.
  Frozen frozen(broker.Pid());
  ASSERT_TRUE(frozen.ok());
  auto report = ReceiveWithin(*ended, 10s);
  ASSERT_TRUE(report.value) << "no report within 10 s";
  // The text is the one LibraryError makes from rabbitmq-c's heartbeat status.
  EXPECT_EQ(report.value->Text(), "amqp: heartbeat timeout, connection closed");
  EXPECT_TRUE((*channel)->Publish("", "q", false, false, {}).Is(kClosed));
}

// A memory alarm makes the broker block connections that publish, and unblock them once it clears.
TEST(BlockedTest, FlowControlNoticesReachTheSubscribers) {
  SKIP_WITHOUT_TEST_BROKER();
  testing::PrivateBroker broker;
  ASSERT_TRUE(broker.Started()) << broker.Failure();
  DialOptions options;
  options.url = broker.Url();
  auto connection = Dial(options);
  ASSERT_TRUE(connection) << connection.error().Text();
  // Holds both notices, so neither has to wait for the test to read it.
  auto blocked = std::make_shared<base::Channel<bool>>(4);
  (*connection)->NotifyBlocked(blocked);
  auto channel = (*connection)->OpenChannel();
  ASSERT_TRUE(channel);

  // A limit this low is below what the broker already uses, which raises the alarm.
  ASSERT_TRUE(broker.Ctl("set_vm_memory_high_watermark 0.000001"));
  Publishing message;
  message.Body = "while the alarm is on";
  // The publish itself succeeds, as an error converts to true; it is what makes the broker block
  // this connection.
  ASSERT_FALSE((*channel)->Publish("amq.topic", "k", false, false, message));
  auto on = ReceiveWithin(*blocked);
  ASSERT_TRUE(on.value);
  EXPECT_TRUE(*on.value);

  // Raising the limit clears the alarm, and the notice that follows carries false.
  ASSERT_TRUE(broker.Ctl("set_vm_memory_high_watermark 0.4"));
  auto off = ReceiveWithin(*blocked);
  ASSERT_TRUE(off.value);
  EXPECT_FALSE(*off.value);

  ASSERT_FALSE((*connection)->Close());
  // An orderly close also ends the notices by closing the channel.
  EXPECT_TRUE(ReceiveWithin(*blocked).closed);
}

}  // namespace
}  // namespace lib::amqp
