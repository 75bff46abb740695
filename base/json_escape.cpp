#include "base/json_escape.h"

#include <cstring>

#include "base/ascii.h"

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kHighFirst = 0xD800;
constexpr int kLowFirst = 0xDC00;
constexpr int kLowLast = 0xDFFF;

bool IsHigh(int unit) { return unit >= kHighFirst && unit < kLowFirst; }
bool IsLow(int unit) { return unit >= kLowFirst && unit <= kLowLast; }

// The \u escape at `at`, its four digits read as `unit`.
JsonEscape ReadUnicodeEscape(std::string_view text, std::size_t at, int unit) {
  if (!IsHigh(unit) && !IsLow(unit)) {
    return {.code = static_cast<char32_t>(unit), .length = 6, .lone_surrogate = false};
  }
  const std::size_t next = at + 6;
  if (IsHigh(unit) && next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u') {
    const int low = ReadHex4(text, next + 2);
    if (IsLow(low)) {
      const char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - kHighFirst) << 10) +
                            (static_cast<char32_t>(low) - kLowFirst);
      return {.code = code, .length = 12, .lone_surrogate = false};
    }
  }
  return {.code = kReplacement, .length = 6, .lone_surrogate = true};
}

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

int ReadHex4(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 4) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

JsonEscape ReadJsonEscape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return {};
  const auto simple = [](char code) {
    return JsonEscape{.code = static_cast<unsigned char>(code), .length = 2};
  };
  switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
      return simple(text[at + 1]);
    case 'b':
      return simple('\b');
    case 'f':
      return simple('\f');
    case 'n':
      return simple('\n');
    case 'r':
      return simple('\r');
    case 't':
      return simple('\t');
    case 'u': {
      const int unit = ReadHex4(text, at + 2);
      if (unit < 0) return {};
      return ReadUnicodeEscape(text, at, unit);
    }
    default:
      return {};
  }
}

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
