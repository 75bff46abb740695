/*
 * Exercises the field-table reader and writer on records that cover scalars, an enum, optionals,
 * lists, a map, a dynamic value and an Error. MustRead and ReadError parse a text and read it into
 * a fresh Sample, one expecting success and the other handing back the error. The tables are
 * specialisations of a template in `base`, so the unnamed namespace is closed before them and
 * reopened after, and they have to come before the first test that makes ToJson or ReadJson use
 * them.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The int8 base sets the range on reading: 300 is refused, as an int8 ends at 127.
enum class Color : std::int8_t {};

struct Item {
  std::string name;
  std::int64_t count = 0;
};

struct Sample {
  std::string name;
  std::string Name;  // same key but for case: an exact match must win
  bool flag = false;
  double ratio = 0;
  Color color{};
  std::uint32_t port = 0;
  std::optional<std::int64_t> limit;
  // Absent writes null, present but empty writes []; a plain vector such as `tags` cannot tell the
  // two apart.
  std::optional<std::vector<Item>> items;
  std::vector<std::string> tags;
  boost::json::value any;
  std::map<std::string, int> counts;
};

// Every member may be left out when empty.
struct Sparse {
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  // A record is never empty, so only the optional around it lets this member be left out.
  std::optional<Item> item;
  std::vector<int> list;
  Error error;
  std::string kept;  // never left out
};

}  // namespace

template <>
struct JsonFields<Sparse> {
  using T = Sparse;
  static constexpr auto kFields = std::tuple{Field{"text", &T::text, Omit::kWhenEmpty},
                                             Field{"number", &T::number, Omit::kWhenEmpty},
                                             Field{"flag", &T::flag, Omit::kWhenEmpty},
                                             Field{"item", &T::item, Omit::kWhenEmpty},
                                             Field{"list", &T::list, Omit::kWhenEmpty},
                                             Field{"error", &T::error, Omit::kWhenEmpty},
                                             Field{"kept", &T::kept}};
};

template <>
struct JsonFields<Item> {
  static constexpr auto kFields =
      std::tuple{Field{"name", &Item::name}, Field{"count", &Item::count}};
};

template <>
struct JsonFields<Sample> {
  // Order matters twice: it is the order of the output, and a key that matches only without case
  // goes to the first such field, so "NAME" binds to `name`.
  static constexpr auto kFields = std::tuple{
      Field{"name", &Sample::name},   Field{"Name", &Sample::Name},    Field{"flag", &Sample::flag},
      Field{"ratio", &Sample::ratio}, Field{"color", &Sample::color},  Field{"port", &Sample::port},
      Field{"limit", &Sample::limit}, Field{"items", &Sample::items},  Field{"tags", &Sample::tags},
      Field{"any", &Sample::any},     Field{"counts", &Sample::counts}};
};

namespace {

// Members missing from the text keep their defaults. The checks are EXPECT because a fatal
// assertion needs a function returning void.
Sample MustRead(std::string_view text, JsonDecoding mode = JsonDecoding::kStrict) {
  Sample s;
  auto parsed = ParseJson(text);
  EXPECT_TRUE(parsed) << parsed.error().Text();
  Error err = ReadJson(*parsed, s, mode);
  EXPECT_FALSE(err) << err.Text();
  return s;
}

Error ReadError(std::string_view text, JsonDecoding mode = JsonDecoding::kStrict) {
  Sample s;
  return ReadJson(ParseJson(text).value(), s, mode);
}

TEST(JsonFieldsTest, WritesEveryFieldInTableOrder) {
  Sample s;
  EXPECT_EQ(ToJson(s),
            R"({"name":"","Name":"","flag":false,"ratio":0,"color":0,"port":0,"limit":null,)"
            R"("items":null,"tags":[],"any":null,"counts":{}})");
  s.items.emplace();
  s.limit = 5;
  // Given out of order to show that the keys are written sorted.
  s.counts = {{"b", 2}, {"a", 1}};
  s.items->push_back({"x", 1});
  EXPECT_EQ(ToJson(s),
            R"({"name":"","Name":"","flag":false,"ratio":0,"color":0,"port":0,"limit":5,)"
            R"("items":[{"name":"x","count":1}],"tags":[],"any":null,"counts":{"a":1,"b":2}})");
}

TEST(JsonFieldsTest, RoundTripKeepsEveryValue) {
  // Laid out exactly as the writer does it, in table order and without spaces, since the
  // comparison is by text.
  const std::string text =
      R"({"name":"n","Name":"N","flag":true,"ratio":2.5,"color":3,"port":65535,"limit":-2,)"
      R"("items":[],"tags":["a","b"],"any":{"x":[1,null]},"counts":{"k":4}})";
  EXPECT_EQ(ToJson(MustRead(text)), text);
}

TEST(JsonFieldsTest, BindsExactKeyFirstThenWithoutCase) {
  // If folding came first, "Name" would also land in `name` and overwrite "folded".
  Sample s = MustRead(R"({"NAME":"folded","Name":"exact","FLAG":true,"unknown":1})");
  EXPECT_EQ(s.name, "folded");  // first field matching without case
  EXPECT_EQ(s.Name, "exact");
  EXPECT_TRUE(s.flag);
}

TEST(JsonFieldsTest, NullEmptiesOptionalsAndLeavesOthers) {
  Sample s;
  s.limit = 3;
  s.items.emplace();
  s.name = "kept";
  // Read directly, since MustRead would start from a fresh Sample with nothing to empty or keep.
  ASSERT_FALSE(ReadJson(ParseJson(R"({"limit":null,"items":null,"name":null})").value(), s));
  EXPECT_FALSE(s.limit);
  EXPECT_FALSE(s.items);
  EXPECT_EQ(s.name, "kept");
}

TEST(JsonFieldsTest, StrictReadingRejectsWrongTypes) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The path grows with each nested read, list indexes included, which gives "items.0.count"; at
  // the top level it is empty and the text says "value".
  const Case cases[] = {
      {R"({"name":1})", R"(json: cannot unmarshal number 1 into field "name" of type string)"},
      {R"({"items":"x"})", R"(json: cannot unmarshal string into field "items" of type array)"},
      {R"({"items":[{"count":1.5}]})",
       R"(json: cannot unmarshal number 1.5 into field "items.0.count" of type int64)"},
      {R"({"color":300})", R"(json: cannot unmarshal number 300 into field "color" of type int8)"},
      {R"({"port":-1})", R"(json: cannot unmarshal number -1 into field "port" of type uint32)"},
      {R"({"flag":"true"})", R"(json: cannot unmarshal string into field "flag" of type bool)"},
      {R"([])", R"(json: cannot unmarshal array into value of type object)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadError(c.json).Text(), c.error) << c.json;
  }
}

TEST(JsonFieldsTest, WeakReadingConvertsScalars) {
  Sample s =
      MustRead(R"({"name":7,"Name":true,"flag":"1","ratio":"0.25","port":"8080","limit":""})",
               JsonDecoding::kWeak);
  EXPECT_EQ(s.name, "7");
  EXPECT_EQ(s.Name, "1");
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.ratio, 0.25);
  EXPECT_EQ(s.port, 8080u);
  // Empty text is converted, not taken as absent: the optional holds 0.
  EXPECT_EQ(s.limit, 0);

  s = MustRead(R"({"flag":"","port":8000.0})", JsonDecoding::kWeak);
  EXPECT_FALSE(s.flag);
  EXPECT_EQ(s.port, 8000u);

  EXPECT_EQ(ReadError(R"({"port":"abc"})", JsonDecoding::kWeak).Text(),
            R"(cannot parse 'port' as uint32: "abc")");
  // Valid digits, but past the uint32 maximum of 4294967295.
  EXPECT_EQ(ReadError(R"({"port":"70000000000"})", JsonDecoding::kWeak).Text(),
            R"(cannot parse 'port' as uint32: "70000000000")");
  EXPECT_EQ(ReadError(R"({"flag":"yes"})", JsonDecoding::kWeak).Text(),
            R"(cannot parse 'flag' as bool: "yes")");
  EXPECT_TRUE(ReadError(R"({"port":1.5})", JsonDecoding::kWeak));
}

TEST(JsonFieldsTest, FromJsonReportsSyntaxErrors) {
  EXPECT_FALSE(FromJson<Item>(R"({"name":)"));
  EXPECT_FALSE(FromJson<Item>(R"({} {})"));
  auto item = FromJson<Item>(R"({"name":"a","count":2})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->count, 2);
}

TEST(JsonFieldsTest, EmptyMembersAreLeftOutOnlyWhereTheFieldSaysSo) {
  EXPECT_EQ(ToJson(Sparse{}), R"({"kept":""})");
  // `item` and `list` hold only default or zero contents and are still written: a present optional
  // and a list of one element are not empty.
  const Sparse full{.text = "t",
                    .number = -1,
                    .flag = true,
                    .item = Item{},
                    .list = {0},
                    .error = Error::New("x"),
                    .kept = "k"};
  EXPECT_EQ(ToJson(full),
            R"({"text":"t","number":-1,"flag":true,"item":{"name":"","count":0},"list":[0],)"
            R"("error":{},"kept":"k"})");
}

}  // namespace
}  // namespace base
