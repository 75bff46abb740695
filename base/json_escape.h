#pragma once

// Reading the escapes of JSON strings, as every reader of JSON text in the service reads them and
// as the platform's own decoder does: a \u escape of a UTF-16 surrogate that is not half of a pair
// (a high one not followed by a low one, a low one on its own) stands for U+FFFD, one per escape,
// just as a byte that is not UTF-8 does. A high and a low surrogate in a row stand for one
// character.

#include <cstddef>
#include <string_view>

namespace base {

// The value of the four hexadecimal digits (of either case) at `at` in `text`, or -1 where there
// are not four such digits.
int ReadHex4(std::string_view text, std::size_t at);

struct JsonEscape {
  char32_t code = 0;       // the character it stands for
  std::size_t length = 0;  // its bytes: 2 (\n), 6 (\u00e9), 12 (a surrogate pair); 0: malformed
  bool lone_surrogate = false;  // a surrogate escape without its pair, read as U+FFFD
};

// The escape whose backslash stands at `at` in `text`. Malformed (length 0): a letter JSON has no
// escape for, or \u without four hexadecimal digits.
JsonEscape ReadJsonEscape(std::string_view text, std::size_t at);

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
