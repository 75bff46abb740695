/*
 * Runs Sanitizer over small records with their own field tables and checks the members it changed
 * in place. Form covers the walk through an optional, lists and nested records, Misspelt the
 * failure path, and Text one modifier list at a time through a table entry rewritten for each
 * case. The tables stand outside the unnamed namespace because a specialisation of Fields must be
 * declared in a namespace that encloses the template.
 */
#include "lib/validator/sanitizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lib::validator {
namespace {

struct Tag {
  std::string Name;
};

struct Form {
  std::string Plain;
  std::string Title;
  std::optional<std::string> Nick;
  std::vector<std::string> Keys;
  std::vector<Tag> Tags;
  int Count = 7;
};

struct Misspelt {
  std::string Text;
  std::optional<std::string> Maybe;
};

}  // namespace

// No kName: Struct reads it only for the record it is called with, and Tag is reached through
// Form::Tags, under paths such as "Form.tags[0].name".
template <>
struct Fields<Tag> {
  static constexpr auto kFields = std::tuple{Field{"name", &Tag::Name, "", "trim,ucase"}};
};

template <>
struct Fields<Form> {
  using T = Form;
  static constexpr std::string_view kName = "Form";
  // `tags` has no modifiers, so the visit does nothing there, yet the walk still goes on into each
  // Tag. `count` gives trim no text to work on, which is not an error.
  static constexpr auto kFields = std::tuple{Field{"plain", &T::Plain},
                                             Field{"title", &T::Title, "required", "trim,title"},
                                             Field{"nick", &T::Nick, "", "lcase"},
                                             Field{"keys", &T::Keys, "", "snake"},
                                             Field{"tags", &T::Tags},
                                             Field{"count", &T::Count, "", "trim"}};
};

template <>
struct Fields<Misspelt> {
  static constexpr std::string_view kName = "Misspelt";
  static constexpr auto kFields = std::tuple{Field{"text", &Misspelt::Text, "", "trim"},
                                             Field{"maybe", &Misspelt::Maybe, "", "upper"}};
};

namespace {

struct Text {
  std::string Value;
};

}  // namespace

template <>
struct Fields<Text> {
  static constexpr std::string_view kName = "Text";
  // Not constant: each case of the modifier table sets its own modifiers.
  static inline std::tuple<Field<Text, std::string>> kFields{Field{"value", &Text::Value}};
};

namespace {

TEST(SanitizerTest, Modifiers) {
  struct Case {
    std::string_view mods;
    std::string in;
    std::string out;
  };
  // In "helloWorld2Go" the W follows a lower-case letter and the G a digit, so both start words,
  // while the 2 stays with "world". The empty entry in "ucase,,lcase" is skipped, and "ab" shows
  // that lcase ran last.
  const std::vector<Case> cases = {
      {"trim", " \t a b \r\n", "a b"},
      {"ltrim", "  a b  ", "a b  "},
      {"rtrim", "  a b  ", "  a b"},
      {"trim", " \v\f ", ""},
      {"lcase", "MiXeD 1 \xc3\x89", "mixed 1 \xc3\x89"},
      {"ucase", "MiXeD 1 \xc3\xa9", "MIXED 1 \xc3\xa9"},
      {"title", "hello wORLD-foo 2nd", "Hello WORLD-Foo 2nd"},
      {"snake", "HTTPServer name", "http_server_name"},
      {"snake", "helloWorld2Go", "hello_world2_go"},
      {"snake", "already_snake--case", "already_snake_case"},
      {"camel", "http_server name", "httpServerName"},
      {"camel", "Hello World", "helloWorld"},
      {"camel", "", ""},
      {"trim,ucase", "  x y  ", "X Y"},
      {"ucase,,lcase", "Ab", "ab"},
  };
  Sanitizer sanitizer;
  for (const Case& c : cases) {
    std::get<0>(Fields<Text>::kFields).mod = c.mods;
    Text text{c.in};
    EXPECT_FALSE(sanitizer.Struct(text)) << c.mods;
    EXPECT_EQ(text.Value, c.out) << c.mods << " of \"" << c.in << "\"";
  }
}

TEST(SanitizerTest, WalksOptionalsListsAndNestedRecords) {
  Form form{.Plain = "  kept  ",
            .Title = "  the title ",
            .Nick = "NiCK",
            .Keys = {"OneKey", "twoKeys"},
            .Tags = {{" a "}, {"b "}},
            .Count = 7};
  ASSERT_FALSE(Sanitizer().Struct(form));
  EXPECT_EQ(form.Plain, "  kept  ");
  EXPECT_EQ(form.Title, "The Title");
  EXPECT_EQ(form.Nick, "nick");
  EXPECT_EQ(form.Keys, (std::vector<std::string>{"one_key", "two_keys"}));
  EXPECT_EQ(form.Tags[0].Name, "A");
  EXPECT_EQ(form.Tags[1].Name, "B");
  EXPECT_EQ(form.Count, 7);

  Form absent;
  ASSERT_FALSE(Sanitizer().Struct(absent));
  EXPECT_EQ(absent.Nick, std::nullopt);
}

// Maybe is empty, so Apply gets no texts and can fail only on the modifier's name.
TEST(SanitizerTest, UnknownModifierIsAnErrorEvenWithoutTextToChange) {
  Misspelt misspelt{" x ", std::nullopt};
  EXPECT_EQ(Sanitizer().Struct(misspelt).Text(),
            "sanitizer: unknown modifier upper on Misspelt.maybe");
  EXPECT_EQ(misspelt.Text, "x");  // members before the faulty one are done
}

// std::string has no Fields specialisation, so Struct returns before it needs a kName.
TEST(SanitizerTest, TypesWithoutATableAreLeftAsTheyAre) {
  std::string text = "  x  ";
  EXPECT_FALSE(Sanitizer().Struct(text));
  EXPECT_EQ(text, "  x  ");
}

}  // namespace
}  // namespace lib::validator
