#include "lib/validator/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lib::validator {
namespace {

using ::testing::HasSubstr;

struct Item {
  std::string Name;
  std::uint32_t Count = 1;
};

enum class Mode { kOff, kOn };

// The defaults keep every rule of the table below, some by the smallest step: "a1" has two
// characters against gt=1, and three Items stand against gt=2. A new rule in the table needs a
// default that keeps it, or the valid case fails.
struct Order {
  std::string Id = "a1";
  std::int64_t Number = 5;
  double Ratio = 0.5;
  bool Confirmed = true;
  Mode Switch = Mode::kOn;
  std::optional<std::int64_t> Limit = 10;
  std::vector<std::string> Tags = {"x"};
  std::vector<Item> Items = {{"first"}, {"second"}, {"third"}};
  std::optional<Item> Extra;
  Item Main = {"main"};
  std::string Free;  // no rules
};

}  // namespace

template <>
struct Fields<Item> {
  static constexpr auto kFields =
      std::tuple{Field{"name", &Item::Name, "required,gt=1"}, Field{"count", &Item::Count, "gt=0"}};
};

template <>
struct Fields<Order> {
  using T = Order;
  static constexpr std::string_view kName = "Order";
  // Paths are built from these names, not from the C++ members, so the capital in "Main" shows up
  // as Order.Main.name. The entry extra has no rules of its own, so it may be absent, but a
  // present Item is still checked against its table. The enum is described by its underlying
  // integer, which makes kOff a zero.
  static constexpr auto kFields = std::tuple{Field{"id", &T::Id, "required,gt=1"},
                                             Field{"number", &T::Number, "required,gt=-3"},
                                             Field{"ratio", &T::Ratio, "gt=0.25"},
                                             Field{"confirmed", &T::Confirmed, "required"},
                                             Field{"switch", &T::Switch, "required"},
                                             Field{"limit", &T::Limit, "gt=0"},
                                             Field{"tags", &T::Tags, "required,gt=0"},
                                             Field{"items", &T::Items, "gt=2"},
                                             Field{"extra", &T::Extra},
                                             Field{"Main", &T::Main, "required"}};
};

namespace {

// Returns a copy, so it can be called on a temporary Error. A plain error is recorded as a test
// failure here; otherwise its empty list would pass for a valid record.
std::vector<FieldError> Broken(const base::Error& err) {
  if (!err) return {};
  const auto* errors = err.As<ValidationErrors>();
  if (errors == nullptr) {
    ADD_FAILURE() << "not a validation failure: " << err.Text();
    return {};
  }
  return errors->errors;
}

// Compares the three strings one by one, as FieldError has no equality operator.
MATCHER_P3(IsBroken, path, rule, param, "") {
  return arg.path == path && arg.rule == rule && arg.param == param;
}

TEST(ValidatorTest, RulesAgainstEveryKindOfValue) {
  struct Case {
    std::string name;
    std::function<void(Order&)> change;
    std::string path;  // empty: valid
    std::string rule;
    std::string param;
  };
  // The limits are strict, so values equal to them break the rule: -3 > -3 is false while -2 > -3
  // holds. The two bytes \xc3\xa9 are one character, and 1 > 1 is false. A zero Number would
  // satisfy gt=-3 but is stopped earlier by required. Removing one of three Items leaves 2 > 2,
  // also false.
  const std::vector<Case> cases = {
      {"valid", [](Order&) {}, "", "", ""},
      {"empty text", [](Order& o) { o.Id.clear(); }, "Order.id", "required", ""},
      {"short text", [](Order& o) { o.Id = "a"; }, "Order.id", "gt", "1"},
      {"text counts characters, not bytes", [](Order& o) { o.Id = "\xc3\xa9"; }, "Order.id", "gt",
       "1"},
      {"zero number", [](Order& o) { o.Number = 0; }, "Order.number", "required", ""},
      {"negative limit", [](Order& o) { o.Number = -3; }, "Order.number", "gt", "-3"},
      {"negative passes a negative limit", [](Order& o) { o.Number = -2; }, "", "", ""},
      {"float limit", [](Order& o) { o.Ratio = 0.25; }, "Order.ratio", "gt", "0.25"},
      {"false", [](Order& o) { o.Confirmed = false; }, "Order.confirmed", "required", ""},
      {"zero enum", [](Order& o) { o.Switch = Mode::kOff; }, "Order.switch", "required", ""},
      {"absent optional breaks its first rule", [](Order& o) { o.Limit.reset(); }, "Order.limit",
       "gt", "0"},
      {"present optional is checked by value", [](Order& o) { o.Limit = 0; }, "Order.limit", "gt",
       "0"},
      {"empty list", [](Order& o) { o.Tags.clear(); }, "Order.tags", "required", ""},
      {"list length", [](Order& o) { o.Items.pop_back(); }, "Order.items", "gt", "2"},
      {"list element", [](Order& o) { o.Items[2].Name.clear(); }, "Order.items[2].name", "required",
       ""},
      {"unsigned member of an element", [](Order& o) { o.Items[0].Count = 0; },
       "Order.items[0].count", "gt", "0"},
      {"present optional record",
       [](Order& o) {
         // The name "ee" is long enough, so only the count breaks. The record inside the optional
         // adds no index to the path.
         o.Extra = Item{"ee", 0};
       },
       "Order.extra.count", "gt", "0"},
      {"nested record", [](Order& o) { o.Main.Name = "m"; }, "Order.Main.name", "gt", "1"},
  };
  Validator validator;
  for (const Case& c : cases) {
    // Each case starts from a fresh Order, so changes do not pile up.
    Order order;
    c.change(order);
    const auto broken = Broken(validator.Struct(order));
    if (c.path.empty()) {
      EXPECT_TRUE(broken.empty()) << c.name;
    } else {
      // ElementsAre also fixes the length, so a second broken rule would fail the case.
      EXPECT_THAT(broken, ::testing::ElementsAre(IsBroken(c.path, c.rule, c.param))) << c.name;
    }
  }
}

TEST(ValidatorTest, ReportsEveryMemberOnceInTableOrder) {
  Order order;
  order.Id.clear();  // breaks required, and gt is not checked any more
  // Two elements break gt=2 on the list itself, and the elements are walked all the same. The
  // list's own entry comes before those of its elements. In the first element both members break;
  // the second has a two-character name and the default count of 1.
  order.Items = {{"", 0}, {"ok"}};
  order.Main.Name.clear();
  const base::Error err = Validator().Struct(order);
  EXPECT_THAT(Broken(err), ::testing::ElementsAre(IsBroken("Order.id", "required", ""),
                                                  IsBroken("Order.items", "gt", "2"),
                                                  IsBroken("Order.items[0].name", "required", ""),
                                                  IsBroken("Order.items[0].count", "gt", "0"),
                                                  IsBroken("Order.Main.name", "required", "")));
  EXPECT_THAT(err.Text(), HasSubstr("Order.id breaks rule required; Order.items breaks rule gt=2"));
}

TEST(ValidatorTest, TypesWithoutATableAreValid) {
  Validator validator;
  EXPECT_FALSE(validator.Struct(std::string()));
  // The vector type has no table, so its elements are not visited, although Item has one and this
  // element would break both of its members.
  EXPECT_FALSE(validator.Struct(std::vector<Item>{{"", 0}}));
}

struct GtOnBool {
  bool Flag = true;
};
struct UnknownRule {
  std::string Text = "x";
};
struct BadParameter {
  int Number = 1;
};

}  // namespace

template <>
struct Fields<GtOnBool> {
  static constexpr std::string_view kName = "GtOnBool";
  static constexpr auto kFields = std::tuple{Field{"flag", &GtOnBool::Flag, "gt=0"}};
};
template <>
struct Fields<UnknownRule> {
  static constexpr std::string_view kName = "UnknownRule";
  // required holds for "x" and the empty name is skipped, so the check reaches nope. Were Text
  // empty, required would break first and nope would not be looked up.
  static constexpr auto kFields = std::tuple{Field{"text", &UnknownRule::Text, "required,,nope"}};
};
template <>
struct Fields<BadParameter> {
  static constexpr std::string_view kName = "BadParameter";
  static constexpr auto kFields = std::tuple{Field{"number", &BadParameter::Number, "gt=1x"}};
};

namespace {

TEST(ValidatorTest, RulesThatCannotBeAppliedArePlainErrors) {
  Validator validator;
  // A null result from As shows that the payload is not ValidationErrors, which is how a caller
  // tells a faulty table from faulty data.
  const auto expect_plain = [](const base::Error& err, const std::string& text) {
    EXPECT_EQ(err.Text(), text);
    EXPECT_EQ(err.As<ValidationErrors>(), nullptr) << text;
  };
  // The prefix appears twice because Check wraps the rule's own error with the path. The
  // unknown-rule message below is made in Check itself and has one prefix.
  expect_plain(validator.Struct(GtOnBool{}),
               "validator: GtOnBool.flag: validator: rule gt does not apply to a bool");
  expect_plain(validator.Struct(UnknownRule{}), "validator: unknown rule nope on UnknownRule.text");
  expect_plain(validator.Struct(BadParameter{}),
               "validator: BadParameter.number: validator: parameter \"1x\" of rule gt is not a "
               "number");
}

struct Login {
  // Exactly 11 characters, the longest text the short rule accepts.
  std::string User = "bob.smith_1";
  std::int64_t Pin = 1234;
};

}  // namespace

template <>
struct Fields<Login> {
  static constexpr std::string_view kName = "Login";
  static constexpr auto kFields =
      std::tuple{Field{"user", &Login::User, "required,short"}, Field{"pin", &Login::Pin, "short"}};
};

namespace {

TEST(ValidatorTest, RegisteredRulesSeeTheValueAsText) {
  Validator validator;
  ASSERT_FALSE(validator.RegisterValidation(
      "short", [](const FieldValue& value, std::string_view) -> base::Result<bool> {
        const auto text = TextOf(value);
        // A list or record has no text, so this rule would count as broken for it rather than as
        // inapplicable.
        return text && text->size() <= 11;
      }));
  EXPECT_FALSE(validator.Struct(Login{}));
  // Both values are one past the limit: 12 characters, and 12 digits once the number is turned
  // into text.
  EXPECT_THAT(Broken(validator.Struct(Login{"bob.smith_12", 123456789012})),
              ::testing::ElementsAre(IsBroken("Login.user", "short", ""),
                                     IsBroken("Login.pin", "short", "")));

  const auto keep = [](const FieldValue&, std::string_view) -> base::Result<bool> { return true; };
  EXPECT_EQ(validator.RegisterValidation("short", keep).Text(),
            "validator: rule short exists already");
  // Built-in rules sit in the same map as registered ones, so they cannot be replaced.
  EXPECT_EQ(validator.RegisterValidation("required", keep).Text(),
            "validator: rule required exists already");
  EXPECT_EQ(validator.RegisterValidation("", keep).Text(), "validator: invalid rule name \"\"");
  EXPECT_EQ(validator.RegisterValidation("a=b", keep).Text(),
            "validator: invalid rule name \"a=b\"");
  // A null pointer becomes an empty std::function, which would throw when called; registration
  // refuses it.
  EXPECT_EQ(validator.RegisterValidation("none", nullptr).Text(),
            "validator: rule none has no function");
}

TEST(ValidatorTest, TextOfShowsScalarsOnly) {
  EXPECT_EQ(TextOf(std::string_view("ab")), "ab");
  EXPECT_EQ(TextOf(std::int64_t{-12}), "-12");
  // The largest 64-bit unsigned value does not fit the signed alternative, so it would come out
  // wrong if the two shared one.
  EXPECT_EQ(TextOf(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(TextOf(2.5), "2.5");
  EXPECT_EQ(TextOf(true), "true");
  EXPECT_EQ(TextOf(List{3}), std::nullopt);
  EXPECT_EQ(TextOf(Record{}), std::nullopt);
}

}  // namespace
}  // namespace lib::validator
