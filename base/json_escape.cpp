#include "base/json_escape.h"

#include <cstring>

#include "base/ascii.h"

namespace base {
namespace json_escape_internal {

JsonEscape ReadSurrogateEscape(std::string_view text, std::size_t at, int unit) {
  const std::size_t next = at + 6;
  if (IsHigh(unit) && next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u') {
    const int low = ReadHex4(text, next + 2);
    if (IsLow(low)) {
      const char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - kHighFirst) << 10) +
                            (static_cast<char32_t>(low) - kLowFirst);
      return {.code = code, .length = 12, .lone_surrogate = false};
    }
  }
  return {.code = 0xFFFD, .length = 6, .lone_surrogate = true};
}

}  // namespace json_escape_internal

namespace {

using json_escape_internal::IsHigh;

// Whether bytes after `piece` may change what the escape at `at` is: it is cut short, or it is a
// high surrogate that what is there of the next escape may pair.
bool MayGoOn(std::string_view piece, std::size_t at) {
  const std::size_t left = piece.size() - at;
  if (left < 2) return true;
  if (piece[at + 1] != 'u') return false;
  if (left < 6) return true;
  if (left >= 12 || !IsHigh(ReadHex4(piece, at + 2))) return false;
  // What there is of the next escape must begin a low half: "\u" and hexadecimal digits.
  for (std::size_t i = at + 6; i < piece.size(); ++i) {
    const std::size_t k = i - (at + 6);
    const bool fits = k == 0   ? piece[i] == '\\'
                      : k == 1 ? piece[i] == 'u'
                               : HexDigitValue(piece[i]) >= 0;
    if (!fits) return false;
  }
  return true;
}

}  // namespace

std::size_t ReplaceLoneSurrogateEscapes(char* text, std::size_t size, bool complete) {
  const std::string_view piece(text, size);
  std::size_t at = 0;
  for (;;) {
    const void* found = std::memchr(text + at, '\\', size - at);
    if (found == nullptr) return size;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    if (!complete && MayGoOn(piece, at)) return at;
    const JsonEscape escape = ReadJsonEscape(piece, at);
    if (escape.length == 0) {
      ++at;  // not JSON: the parser says so
      continue;
    }
    if (escape.lone_surrogate) kReplacementEscape.copy(text + at, kReplacementEscape.size());
    at += escape.length;
  }
}

}  // namespace base
