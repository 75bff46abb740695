#pragma once

// Reading the escapes of JSON strings, as every reader of JSON text in the service reads them and
// as the platform's own decoder does: a \u escape of a UTF-16 surrogate that is not half of a pair
// (a high one not followed by a low one, a low one on its own) stands for U+FFFD, one per escape,
// just as a byte that is not UTF-8 does. A high and a low surrogate in a row stand for one
// character.

#include <cstddef>
#include <string_view>

#include "base/ascii.h"

namespace base {

// The value of the four hexadecimal digits (of either case) at `at` in `text`, or -1 where there
// are not four such digits. Inline, as ReadJsonEscape: strings of many escapes read one per few
// bytes.
inline int ReadHex4(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 4) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

struct JsonEscape {
  char32_t code = 0;       // the character it stands for
  std::size_t length = 0;  // its bytes: 2 (\n), 6 (\u00e9), 12 (a surrogate pair); 0: malformed
  bool lone_surrogate = false;  // a surrogate escape without its pair, read as U+FFFD
};

namespace json_escape_internal {
inline constexpr int kHighFirst = 0xD800;
inline constexpr int kLowFirst = 0xDC00;
inline constexpr int kLowLast = 0xDFFF;
constexpr bool IsHigh(int unit) { return unit >= kHighFirst && unit < kLowFirst; }
constexpr bool IsLow(int unit) { return unit >= kLowFirst && unit <= kLowLast; }
// The \u escape at `at` of a surrogate `unit`.
JsonEscape ReadSurrogateEscape(std::string_view text, std::size_t at, int unit);
}  // namespace json_escape_internal

// The escape whose backslash stands at `at` in `text`. Malformed (length 0): a letter JSON has no
// escape for, or \u without four hexadecimal digits.
inline JsonEscape ReadJsonEscape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return {};
  const char letter = text[at + 1];
  if (letter == 'u') {
    const int unit = ReadHex4(text, at + 2);
    if (unit < 0) return {};
    if (json_escape_internal::IsHigh(unit) || json_escape_internal::IsLow(unit)) {
      return json_escape_internal::ReadSurrogateEscape(text, at, unit);
    }
    return {.code = static_cast<char32_t>(unit), .length = 6, .lone_surrogate = false};
  }
  char code = 0;
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      code = letter;
      break;
    case 'b':
      code = '\b';
      break;
    case 'f':
      code = '\f';
      break;
    case 'n':
      code = '\n';
      break;
    case 'r':
      code = '\r';
      break;
    case 't':
      code = '\t';
      break;
    default:
      return {};
  }
  return {.code = static_cast<unsigned char>(code), .length = 2, .lone_surrogate = false};
}

// The replacement for an escape ReadJsonEscape finds a lone surrogate: the same length, so that it
// can be written over it in place.
inline constexpr std::string_view kReplacementEscape = "\\ufffd";

// Writes kReplacementEscape over every lone surrogate escape in the `size` bytes of JSON text at
// `text`, a piece of a longer text that starts outside any escape, and returns how many of its
// bytes are settled: all of them where `complete` (nothing follows), else all but an escape at the
// end that bytes to come may change (a backslash or a \u cut short, a high surrogate whose pair may
// follow); the caller hands those on with the next piece. A parser that refuses lone surrogates
// then reads the text as the platform's decoder does, and no byte moves.
std::size_t ReplaceLoneSurrogateEscapes(char* text, std::size_t size, bool complete);

// Writes kReplacementEscape over every lone surrogate escape in the `size` bytes of JSON text at
// `text`, a piece of a longer text that starts outside any escape, and returns how many of its
// bytes are settled: all of them where `complete` (nothing follows), else all but an escape at the
// end that the bytes to come may complete (a backslash, a \u with its digits cut short, a high
// surrogate whose pair may follow). The caller hands those on with the next piece. Parsers that
// refuse lone surrogates then read them as the platform's decoder does, and no byte moves.
std::size_t ReplaceLoneSurrogateEscapes(char* text, std::size_t size, bool complete);

}  // namespace base
