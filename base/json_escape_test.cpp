#include "base/json_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

struct Case {
  std::string text;  // starts with the escape's backslash
  char32_t code;
  std::size_t length;
  bool lone;
};

TEST(JsonEscapeTest, ReadsEachEscapeAsThePlatformDoes) {
  const Case kCases[] = {
      {R"(\n)", U'\n', 2, false},
      {R"(\"x)", U'"', 2, false},
      {R"(\/)", U'/', 2, false},
      {R"(\\ud800)", U'\\', 2, false},  // an escaped backslash, then plain text
      {R"(\u00e9)", 0xE9, 6, false},
      {R"(\u00E9)", 0xE9, 6, false},
      {R"(\ufffd)", 0xFFFD, 6, false},
      {R"(\ud83d\ude00)", 0x1F600, 12, false},
      {R"(\uD83D\uDE00)", 0x1F600, 12, false},
      // Surrogates without their pair, one U+FFFD per escape.
      {R"(\ud800)", 0xFFFD, 6, true},
      {R"(\ud800x)", 0xFFFD, 6, true},
      {R"(\ud800\ud800\udc00)", 0xFFFD, 6, true},  // the second high pairs with the low
      {R"(\ud800\u0041)", 0xFFFD, 6, true},
      {R"(\ud800\n)", 0xFFFD, 6, true},
      {R"(\ud800\udc0)", 0xFFFD, 6, true},  // the low one is cut short
      {R"(\udc00)", 0xFFFD, 6, true},
      {R"(\udfff\ud800)", 0xFFFD, 6, true},
      {R"(\udbff\udfff)", 0x10FFFF, 12, false},
  };
  for (const Case& c : kCases) {
    const JsonEscape escape = ReadJsonEscape(c.text, 0);
    EXPECT_EQ(escape.code, c.code) << c.text;
    EXPECT_EQ(escape.length, c.length) << c.text;
    EXPECT_EQ(escape.lone_surrogate, c.lone) << c.text;
  }
}

TEST(JsonEscapeTest, MalformedEscapesHaveNoLength) {
  for (const std::string text : {R"(\)", R"(\x)", R"(\u)", R"(\u12)", R"(\u12g4)", R"(\U0041)"}) {
    EXPECT_EQ(ReadJsonEscape(text, 0).length, 0U) << text;
  }
}

TEST(JsonEscapeTest, ReadsFourHexDigitsOfEitherCase) {
  EXPECT_EQ(ReadHex4("x00aF", 1), 0xAF);
  EXPECT_EQ(ReadHex4("FFFF", 0), 0xFFFF);
  EXPECT_EQ(ReadHex4("12g4", 0), -1);
  EXPECT_EQ(ReadHex4("123", 0), -1);
  EXPECT_EQ(ReadHex4("1234", 2), -1);
  EXPECT_EQ(ReadHex4("1234", 5), -1);
}

// Pieces of a longer text: what each settles, and the text once all are settled.
TEST(JsonEscapeTest, ReplacesLoneSurrogatesInPlaceAndHoldsWhatTheNextPieceMayComplete) {
  struct Piece {
    std::string text;
    bool complete;
    std::size_t settled;
    std::string after;
  };
  const Piece kPieces[] = {
      {R"("\ud800" "\udc00" "\ud83d\ude00")", true, 32, R"("\ufffd" "\ufffd" "\ud83d\ude00")"},
      {R"("\\ud800")", true, 9, R"("\\ud800")"},
      {R"("a\ud800\ud800\udc00")", true, 21, R"("a\ufffd\ud800\udc00")"},
      {R"(["\ud83d\ude00"])", false, 16, R"(["\ud83d\ude00"])"},
      // Held back: a backslash, a \u cut short, a high surrogate whose pair may follow.
      {R"("ab\)", false, 3, R"("ab\)"},
      {R"("ab\u00)", false, 3, R"("ab\u00)"},
      {R"("ab\ud83d)", false, 3, R"("ab\ud83d)"},
      {R"("ab\ud83d\ud)", false, 3, R"("ab\ud83d\ud)"},
      // Settled although more follows: what is there cannot be a pair.
      {R"("ab\ud83d")", false, 10, R"("ab\ufffd")"},
      {R"("ab\ud83d\n)", false, 11, R"("ab\ufffd\n)"},
      {R"("ab\n)", false, 5, R"("ab\n)"},
      // The end of the text settles all.
      {R"("ab\ud83d)", true, 9, R"("ab\ufffd)"},
      {R"("ab\u00)", true, 7, R"("ab\u00)"},
      {R"(\x\udc00)", true, 8, R"(\x\ufffd)"},
  };
  for (const Piece& p : kPieces) {
    std::string text = p.text;
    EXPECT_EQ(ReplaceLoneSurrogateEscapes(text.data(), text.size(), p.complete), p.settled)
        << p.text;
    EXPECT_EQ(text, p.after) << p.text;
  }
}

}  // namespace
}  // namespace base
