/*
 * Feeds AppendTextValue a table of inputs and compares the exact text, from bare and quoted values
 * to escapes, kept non-ASCII characters and bytes that are not UTF-8.
 */
#include "lib/log/text_value.h"

#include <gtest/gtest.h>

namespace lib::log {
namespace {

TEST(TextValueTest, QuotesAllButTheBareCharacterSet) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"file-json", "file-json"},
      {"a.b/c@d^e_f+g-0", "a.b/c@d^e_f+g-0"},
      {"two words", R"("two words")"},
      {"k=v", R"("k=v")"},
      {"a:b", R"("a:b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string_view("\x01\x7f", 2), R"("\x01\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // printable non-ASCII stays
      {"\xD0\xBF\xD1\x80\xD0\xB8", "\"\xD0\xBF\xD1\x80\xD0\xB8\""},
      {"sep\xE2\x80\xA8", R"("sep\u2028")"},  // unprintable code point
      {"c1\xC2\x85", R"("c1\u0085")"},
      {"bad\xFF", R"("bad\xff")"},  // not UTF-8
      {"2025-03-04 10:11:12", R"("2025-03-04 10:11:12")"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, because AppendTextValue only appends and would leave the
    // previous case's text in front.
    std::string out;
    AppendTextValue(out, c.in);
    // Prints the input on a mismatch, since the loop runs all cases in one test.
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace lib::log
