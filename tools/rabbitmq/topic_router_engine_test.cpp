/*
 * Builds an engine from a table of bindings, routes one key and compares the names of the handlers
 * that ran, in order, with the expected list. Since std::function objects cannot be compared with
 * each other, NamedHandlers makes each handler append its own name when called, and Run turns a
 * routed chain back into names. One parameterised test covers matching and order; a separate one
 * binds the same pattern twice.
 */
#include "tools/rabbitmq/topic_router_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/rabbitmq/delivery_context.h"

namespace tools::rabbitmq {
namespace {

using ::testing::ElementsAreArray;

// Handlers that say who they are when run.
class NamedHandlers {
 public:
  // The handler keeps a pointer to this object, so the object must outlive each engine or chain
  // that holds the handler. The tests declare it before the engine, which is therefore destroyed
  // first.
  ControllerFunc Handler(std::string name) {
    return [this, name = std::move(name)](DeliveryContext&) { ran_.push_back(name); };
  }

  // Runs `chain` on a delivery of no channel and returns the names in running order.
  std::vector<std::string> Run(std::vector<ControllerFunc> chain) {
    ran_.clear();
    for (const ControllerFunc& handler : chain) {
      DeliveryContext delivery(base::Context::Background(), {}, nullptr, {}, nopLogger());
      handler(delivery);
    }
    return ran_;
  }

 private:
  std::vector<std::string> ran_;
};

struct Binding {
  std::string pattern;
  std::vector<std::string> handlers;
};

struct RouteCase {
  std::string name;
  std::vector<Binding> bindings;
  std::string key;
  std::vector<std::string> want;
};

// Bound in the order A, B, C, D, yet key "a.b" must give D, A, B, C: the search decides the order,
// not the binding.
const std::vector<Binding> kExample = {
    {"a.#", {"A"}}, {"a.*", {"B"}}, {"a.b", {"C"}}, {"#", {"D"}}};

class TopicRouterEngineTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(TopicRouterEngineTest, RoutesInDepthFirstOrder) {
  const RouteCase& c = GetParam();
  NamedHandlers named;
  std::unique_ptr<RouterEngine> engine = NewTopicRouterEngine();
  for (const Binding& binding : c.bindings) {
    std::vector<ControllerFunc> chain;
    for (const std::string& name : binding.handlers) chain.push_back(named.Handler(name));
    engine->AddBinding(binding.pattern, std::move(chain));
  }
  // ElementsAreArray also checks the length, so an empty `want` passes only when no handler was
  // routed.
  EXPECT_THAT(named.Run(engine->Route(c.key)), ElementsAreArray(c.want)) << "key " << c.key;
}

// The last argument takes each test's name from RouteCase::name, so names must be unique and hold
// only letters, digits or underscores. In the table, "#.#" with key "a" gives H twice: either the
// first "#" absorbs "a" and the second nothing, or the other way round.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopicRouterEngineTest,
    ::testing::Values(
        // "#" first (absorbing 0, 1, … words), then "*", then the literal word.
        RouteCase{"ExampleTwoWords", kExample, "a.b", {"D", "A", "B", "C"}},
        RouteCase{"ExampleOneWord", kExample, "a", {"D", "A"}},
        RouteCase{"ExampleNoPrefix", kExample, "x.y.z", {"D"}},
        RouteCase{"StarNeedsExactlyOneWord", {{"a.*", {"B"}}}, "a", {}},
        RouteCase{"StarTakesNoMoreThanOne", {{"a.*", {"B"}}}, "a.b.c", {}},
        RouteCase{"HashTakesNone", {{"a.#", {"A"}}}, "a", {"A"}},
        RouteCase{"HashTakesOne", {{"a.#", {"A"}}}, "a.b", {"A"}},
        RouteCase{"HashTakesMany", {{"a.#", {"A"}}}, "a.b.c", {"A"}},
        RouteCase{"HashMatchesEmptyKey", {{"#", {"D"}}}, "", {"D"}},
        RouteCase{"StarMatchesTheEmptyWord", {{"*", {"S"}}}, "", {"S"}},
        RouteCase{"EmptyPatternMatchesOnlyEmptyKey", {{"", {"E"}}}, "x", {}},
        RouteCase{"EmptyPatternMatchesEmptyKey", {{"", {"E"}}}, "", {"E"}},
        // Empty pieces are words: "a..b" has three.
        RouteCase{"EmptyMiddleWordLiteral", {{"a..b", {"E"}}}, "a..b", {"E"}},
        RouteCase{"EmptyMiddleWordByStar", {{"a.*.b", {"S"}}}, "a..b", {"S"}},
        RouteCase{"EmptyMiddleWordNotDropped", {{"a.b", {"C"}}}, "a..b", {}},
        RouteCase{"TrailingDotIsAWord", {{"a.*", {"B"}}}, "a.", {"B"}},
        RouteCase{"HashInTheMiddle", {{"a.#.z", {"Z"}}}, "a.z", {"Z"}},
        RouteCase{"HashInTheMiddleTakesMany", {{"a.#.z", {"Z"}}}, "a.b.c.z", {"Z"}},
        RouteCase{"HashInTheMiddleNeedsTheEnd", {{"a.#.z", {"Z"}}}, "a.b.c", {}},
        RouteCase{"WholeChainInOrder", {{"a.b", {"1", "2", "3"}}}, "a.b", {"1", "2", "3"}},
        // One node reached along several paths contributes once per path.
        RouteCase{"TwoHashesReachOneNodeTwice", {{"#.#", {"H"}}}, "a", {"H", "H"}},
        RouteCase{"LiteralStarInKeyAlsoMatchesStarChild", {{"a.*", {"B"}}}, "a.*", {"B", "B"}},
        RouteCase{"NoPatterns", {}, "a", {}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

TEST(TopicRouterEngine, SamePatternAgainReplacesItsHandlers) {
  NamedHandlers named;
  std::unique_ptr<RouterEngine> engine = NewTopicRouterEngine();
  engine->AddBinding("a.*", {named.Handler("first")});
  // Were this call to append, "first" would run ahead of these two.
  engine->AddBinding("a.*", {named.Handler("second"), named.Handler("third")});
  EXPECT_THAT(named.Run(engine->Route("a.b")), ElementsAreArray({"second", "third"}));
}

}  // namespace
}  // namespace tools::rabbitmq
