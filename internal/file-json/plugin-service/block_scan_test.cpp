#include "internal/file-json/plugin-service/block_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace internal::file_json::plugin_service {
namespace {

// The walk the block scan must agree with: byte by byte, a backslash in a string escapes the next
// byte. 0 where the text ends first or a backslash stands outside strings.
std::size_t WalkedEnd(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '\\') return 0;
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
  }
  return 0;
}

TEST(BlockScanTest, FindsTheEndsAByteByByteWalkFinds) {
  const std::string backslashes(63, '\\');
  const std::string cases[] = {
      "{}", "[1,[2,[3]],{\"a\":\"]\"}]", R"({"a":"\"}","b":"\\"})",
      // Runs of backslashes across the 64-byte blocks, odd and even, before a quote.
      "{\"" + backslashes + "\"}\"}", "{\"" + backslashes + "\\\"}",
      "[\"" + std::string(70, 'x') + "]\"," + std::string(100, ' ') + "]",
      std::string(200, '[') + std::string(200, ']'), "{\"unclosed\":\"", "{\"a\":1",
      "[1,\\\"]",  // a backslash outside strings
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(ContainerEndByBlocks(text, 0), WalkedEnd(text, 0)) << text;
  }
}

TEST(BlockScanTest, AgreesWithTheWalkOnRandomText) {
  std::mt19937 random(11);
  // Any bytes that matter, backslashes outside strings included; and text whose backslashes are
  // all inside strings, in runs of every length, which mostly has an end.
  constexpr std::string_view kAlphabet = "{}[]\"\\\\\\a,: ";
  constexpr std::string_view kPieces[] = {"{", "}", "[", "]", ",", "1", " "};
  constexpr std::string_view kInString[] = {"a", "\\\\", "\\\"", "]", "{", "\\n", " "};
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = 1 + random() % 300;
    std::string text(1, random() % 2 == 0 ? '{' : '[');
    while (text.size() < size) {
      if (round % 2 == 0) {
        text += kAlphabet[random() % kAlphabet.size()];
      } else if (random() % 3 != 0) {
        text += kPieces[random() % std::size(kPieces)];
      } else {
        text += '"';
        for (std::size_t k = random() % 40; k > 0; --k) {
          text += kInString[random() % std::size(kInString)];
        }
        text += '"';
      }
    }
    // Past the first block too, from a start that is not the text's.
    const std::size_t at = random() % 4 == 0 ? 0 : random() % text.size();
    if (text[at] != '{' && text[at] != '[') continue;
    ASSERT_EQ(ContainerEndByBlocks(text, at), WalkedEnd(text, at)) << text << " from " << at;
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service
