#include "tools/rabbitmq/delivery_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lib/log/testing/recording_logger.h"

namespace tools::rabbitmq {
namespace {

using RecordingLogger = lib::log::testing::RecordingLogger<Logger>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Line = RecordingLogger::Line;

lib::amqp::Delivery DeliveryWithKey(std::string key, std::string body = "") {
  lib::amqp::Delivery delivery;
  delivery.RoutingKey = std::move(key);
  delivery.Message.Body = std::move(body);
  return delivery;
}

TEST(DeliveryContextNext, RunsEachHandlerOnceEvenWhenOneRunsTheRestItself) {
  std::vector<std::string> ran;
  const auto record = [&](std::string name) {
    // The name is captured by value because the handler outlives the call that made it; the list
    // is shared by reference so that the order across handlers shows.
    return [&ran, name](DeliveryContext&) { ran.push_back(name); };
  };
  DeliveryContext delivery(base::Context::Background(), {}, nullptr,
                           {record("first"),
                            [&](DeliveryContext& c) {
                              ran.push_back("middleware before");
                              // This call runs the third and fourth handlers before it returns,
                              // which is why "middleware after" comes last. The outer loop then
                              // finds the index at 4 and stops.
                              c.Next();
                              ran.push_back("middleware after");
                            },
                            record("third"), record("fourth")},
                           nopLogger());
  delivery.Next();
  EXPECT_THAT(ran,
              ElementsAre("first", "middleware before", "third", "fourth", "middleware after"));
  delivery.Next();  // the chain has ended: nothing runs again
  EXPECT_EQ(ran.size(), 5u);
}

TEST(DeliveryContextNext, ALongestChainOfMiddlewaresRunsEachOnce) {
  // Every handler runs the rest first: the 8-bit position reaches the end inside the innermost
  // call and must not step past it when the outer calls go on.
  int runs = 0;
  const ControllerFunc middleware = [&](DeliveryContext& c) {
    ++runs;
    c.Next();
  };
  DeliveryContext delivery(base::Context::Background(), {}, nullptr,
                           std::vector<ControllerFunc>(kMaxHandlersPerChain, middleware),
                           nopLogger());
  delivery.Next();
  // The calls nest as deep as the chain is long. A position that moved on while the outer calls
  // unwound would show as a wrong count or an access beyond the chain.
  EXPECT_EQ(runs, static_cast<int>(kMaxHandlersPerChain));

  // One handler more than the limit is refused at construction, before any handler could run.
  EXPECT_THROW(DeliveryContext(base::Context::Background(), {}, nullptr,
                               std::vector<ControllerFunc>(kMaxHandlersPerChain + 1, middleware),
                               nopLogger()),
               std::invalid_argument);
}

TEST(DeliveryContext, AckAndNackFailWithoutAChannelAndLeaveTheFlagsForARetry) {
  auto logger = std::make_shared<RecordingLogger>();
  DeliveryContext delivery(base::Context::Background(), DeliveryWithKey("orders.new"), nullptr, {},
                           logger);

  EXPECT_FALSE(delivery.Ack());
  // The second call reaches the delivery again and logs a second warning, since the first failure
  // left the acked flag unset.
  EXPECT_FALSE(delivery.Ack());
  // Not refused as already acknowledged, because neither Ack succeeded. It logs the given reason
  // first and then the failure of the rejection itself.
  EXPECT_FALSE(delivery.Nack(true, base::Error::New("bad order")));
  EXPECT_FALSE(delivery.Acked());
  EXPECT_FALSE(delivery.Nacked());
  EXPECT_THAT(
      logger->Lines(),
      ElementsAre(
          Line{"warning", "tools rabbitmq DeliveryContext Ack failed: delivery not initialized"},
          Line{"warning", "tools rabbitmq DeliveryContext Ack failed: delivery not initialized"},
          Line{
              "error",
              "tools rabbitmq DeliveryContext Nack failed: consumer [orders.new] error: bad order"},
          Line{"error",
               "tools rabbitmq DeliveryContext Nack failed: consumer [orders.new] error: delivery "
               "not initialized"}));
}

struct Order {
  std::string Id;
  int Quantity = 0;
};

}  // namespace
}  // namespace tools::rabbitmq

// A specialization must be declared in a namespace that encloses the template's own, so the test's
// namespaces are closed before it and opened again after. It has to come before the first BindJSON
// on an Order.
template <>
struct base::JsonFields<tools::rabbitmq::Order> {
  static constexpr auto kFields = std::tuple{Field{"id", &tools::rabbitmq::Order::Id},
                                             Field{"quantity", &tools::rabbitmq::Order::Quantity}};
};

namespace tools::rabbitmq {
namespace {

TEST(DeliveryContextBindJSON, DecodesTheBodyIntoARecord) {
  // The body spells the key "ID" while the table says "id", and carries a field the table lacks:
  // names match regardless of case and unknown fields are ignored.
  DeliveryContext delivery(base::Context::Background(),
                           DeliveryWithKey("k", R"({"ID":"o-1","quantity":3,"extra":true})"),
                           nullptr, {}, nopLogger());
  Order order;
  EXPECT_FALSE(delivery.BindJSON(order));
  EXPECT_EQ(order.Id, "o-1");
  EXPECT_EQ(order.Quantity, 3);
}

TEST(DeliveryContextBindJSON, WrapsEveryDecodingFailure) {
  // In order: no text, a truncated object, an array where a record is expected, a string where a
  // number is expected, and a second value after a complete one. The third and fourth are valid
  // JSON, so they fail while the record is being read and not while the text is parsed.
  for (const std::string body : {"", "{\"id\":", "[1]", R"({"quantity":"many"})", "{} {}"}) {
    DeliveryContext delivery(base::Context::Background(), DeliveryWithKey("k", body), nullptr, {},
                             nopLogger());
    Order order;
    const base::Error err = delivery.BindJSON(order);
    EXPECT_THAT(err.Text(),
                StartsWith("tools rabbitmq DeliveryContext BindJSON Unmarshal failed: "))
        << "body " << body;
  }
}

const base::ContextKey<std::string> kUserKey("user");

std::string UserOf(const base::Context& ctx) {
  const std::string* user = ctx.Value(kUserKey);
  return user == nullptr ? "" : *user;
}

TEST(DeliveryContext, PassesForTheServingContext) {
  auto [ctx, cancel] = base::WithCancel(
      base::WithValue(base::Context::Background(), kUserKey, std::string("alice")));
  DeliveryContext delivery(ctx, {}, nullptr, {}, nopLogger());
  // The delivery converts implicitly to its context here, so the value stored under the key is
  // found through it.
  EXPECT_EQ(UserOf(delivery), "alice");
  EXPECT_FALSE(delivery.Context().Done());
  cancel();
  // Cancelling after construction still reaches the delivery, so its stored context shares the
  // cancellation state with the one it was given.
  EXPECT_TRUE(static_cast<const base::Context&>(delivery).Done());
  EXPECT_THAT(delivery.Context().Err().Text(), HasSubstr("canceled"));
}

}  // namespace
}  // namespace tools::rabbitmq
