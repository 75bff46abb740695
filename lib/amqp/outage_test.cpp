// The broker ends the connection: each test has a broker of its own, so the outage disturbs no
// other test.

#include <gtest/gtest.h>

#include <chrono>

#include "lib/amqp/amqp.h"
#include "lib/amqp/testing/receive.h"
#include "lib/amqp/testing/test_broker.h"

namespace lib::amqp {
namespace {

using namespace std::chrono_literals;
using testing::ReceiveWithin;

class OutageTest : public ::testing::TestWithParam<const char*> {};

// The broker waits 30 s for close-ok before it drops the socket; a client that reads all the time
// reports the close long before.
TEST_P(OutageTest, BrokerCloseIsReportedAtOnceWithItsError) {
  SKIP_WITHOUT_TEST_BROKER();
  testing::PrivateBroker broker;
  ASSERT_TRUE(broker.Started());
  DialOptions options;
  options.url = broker.Url();
  auto connection = Dial(options);
  ASSERT_TRUE(connection) << connection.error().Text();
  auto ended = std::make_shared<base::Channel<base::Error>>(1);
  (*connection)->NotifyClose(ended);
  auto channel = (*connection)->OpenChannel();
  ASSERT_TRUE(channel);
  auto queue = (*channel)->QueueDeclare("", false, true, true, false, {});
  ASSERT_TRUE(queue);
  auto deliveries = (*channel)->Consume(queue->Name, "", true, false, false, false, {});
  ASSERT_TRUE(deliveries);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(broker.Ctl(GetParam()));
  auto report = ReceiveWithin(*ended, 10s);
  ASSERT_TRUE(report.value) << "no report within 10 s";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(report.value->Text().find("Exception (320) Reason: \"CONNECTION_FORCED - "),
            std::string::npos)
      << report.value->Text();
  EXPECT_TRUE(ReceiveWithin(*ended, 1ms).closed);
  EXPECT_TRUE((*connection)->IsClosed());
  EXPECT_TRUE(ReceiveWithin(**deliveries, 1ms).closed);
  EXPECT_TRUE((*channel)->Publish("", queue->Name, false, false, {}).Is(kClosed));

  auto late = std::make_shared<base::Channel<base::Error>>(1);
  (*connection)->NotifyClose(late);
  auto again = ReceiveWithin(*late, 1ms);
  ASSERT_TRUE(again.value);
  EXPECT_EQ(again.value->Text(), report.value->Text());
}

INSTANTIATE_TEST_SUITE_P(Outages, OutageTest,
                         ::testing::Values("close_all_connections going-away", "stop_app"));

}  // namespace
}  // namespace lib::amqp
