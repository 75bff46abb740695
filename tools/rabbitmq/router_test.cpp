/*
 * Checks the router configuration without a broker: the settings a group keeps, the order of
 * groups and bindings, and the limits that throw. Groups are built through Router::Group or
 * directly, then read back through their accessors; one test also runs a matched chain through a
 * DeliveryContext.
 */
#include "tools/rabbitmq/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tools/rabbitmq/delivery_context.h"

namespace tools::rabbitmq {
namespace {

using ::testing::ElementsAre;

QueueParams Queue(std::string name) {
  QueueParams params;
  params.Name = std::move(name);
  return params;
}

ExchangeParams Exchange(std::string name) {
  ExchangeParams params;
  params.Name = std::move(name);
  params.Kind = "topic";
  return params;
}

TEST(Router, GroupsKeepTheirSettingsInCreationOrder) {
  std::shared_ptr<Router> router = NewRouter();
  EXPECT_TRUE(router->queuesGroups().empty());

  RouterGroup& first =
      router->Group(Queue("q1"), Exchange("ex1"), {.PrefetchCount = 5}, {.ConsumerName = "c1"});
  RouterGroup& second =
      router->Group(Queue("q2"), Exchange("ex2"), {}, {.ConsumerName = "c2", .AutoAck = true},
                    {GroupWithWorkers(2), GroupWithWorkers(3)});

  ASSERT_EQ(router->queuesGroups().size(), 2u);
  // Same addresses as the references returned earlier: adding the second group did not move the
  // first.
  EXPECT_EQ(router->queuesGroups()[0].get(), &first);
  EXPECT_EQ(router->queuesGroups()[1].get(), &second);
  EXPECT_EQ(first.workers(), 1);
  EXPECT_EQ(second.workers(), 3);  // options apply in order
  EXPECT_EQ(first.queueParams().Name, "q1");
  EXPECT_EQ(first.exchangeParams().Name, "ex1");
  EXPECT_EQ(first.qos().PrefetchCount, 5);
  EXPECT_EQ(first.queueConsumerParams().ConsumerName, "c1");
  EXPECT_TRUE(second.queueConsumerParams().AutoAck);
}

TEST(RouterGroup, RouteKeepsEveryBindingKeyButOnlyTheLastHandlersOfAPattern) {
  Router router;
  std::vector<int> ran;
  RouterGroup& group = router.Group({}, {}, {}, {});
  group.Route("a.*", {[&](DeliveryContext&) { ran.push_back(1); }})
      .Route("b.#", {})
      .Route("a.*", {[&](DeliveryContext&) { ran.push_back(2); }});

  EXPECT_THAT(group.bindings(), ElementsAre("a.*", "b.#", "a.*"));
  // A null channel is enough here, as the handlers just record a number and do not acknowledge.
  DeliveryContext delivery(base::Context::Background(), {}, nullptr, group.engine().Route("a.x"),
                           nopLogger());
  delivery.Next();
  // "a.x" matches "a.*" but not "b.#". Only 2 is recorded, because the second Route call for "a.*"
  // replaced the handler of the first.
  EXPECT_THAT(ran, ElementsAre(2));
}

TEST(RouterGroup, RefusesAChainLongerThanTheDeliveryContextCanCount) {
  RouterGroup group({}, {}, {}, {});
  const ControllerFunc handler = [](DeliveryContext&) {};
  // Exactly the limit is accepted and one more throws. The refused pattern must not show up in
  // bindings, or the server would bind a key that no handler serves.
  group.Route("full", std::vector<ControllerFunc>(kMaxHandlersPerChain, handler));
  EXPECT_THROW(group.Route("over", std::vector<ControllerFunc>(kMaxHandlersPerChain + 1, handler)),
               std::invalid_argument);
  EXPECT_THAT(group.bindings(), ElementsAre("full"));
  EXPECT_THROW(GroupWithWorkers(0), std::invalid_argument);
}

}  // namespace
}  // namespace tools::rabbitmq
