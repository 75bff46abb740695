#pragma once

// The engine behind every quoted text we write (JSON strings, log-line values). Each format keeps
// its own rules; the walk over the bytes and the UTF-8 handling are shared.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace base {

// Appends `digits` lower-case hexadecimal digits of `value`, most significant first.
inline void AppendHex(std::string& out, std::uint32_t value, int digits) {
  constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// How each ASCII byte is written: as itself, or as a short escape such as \n or \u001f.
class AsciiEscapes {
 public:
  constexpr void Set(unsigned char c, std::string_view text) {
    Entry& entry = entries_[c];
    entry.size = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) entry.text[i] = text[i];
  }
  // `prefix` followed by `digits` hexadecimal digits of the byte: \u003c, \x7f.
  constexpr void SetHex(unsigned char c, std::string_view prefix, int digits) {
    constexpr char kHex[] = "0123456789abcdef";
    char text[kMaxText] = {};
    std::size_t n = 0;
    for (char p : prefix) text[n++] = p;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text[n++] = kHex[(c >> shift) & 0xF];
    Set(c, std::string_view(text, n));
  }

  // Each of `chars` as a backslash and its letter, the way C and JSON spell them:
  // \" \\ \a \b \f \n \r \t \v.
  constexpr void SetBackslashed(std::string_view chars) {
    constexpr std::string_view kControls = "\a\b\f\n\r\t\v";
    constexpr std::string_view kLetters = "abfnrtv";
    for (char c : chars) {
      const std::size_t at = kControls.find(c);  // " and \ stand for themselves
      const char text[2] = {'\\', at == std::string_view::npos ? c : kLetters[at]};
      Set(static_cast<unsigned char>(c), std::string_view(text, 2));
    }
  }

  constexpr bool Plain(unsigned char c) const { return entries_[c].size == 0; }
  constexpr std::string_view Escape(unsigned char c) const {
    return std::string_view(entries_[c].text, entries_[c].size);
  }

 private:
  static constexpr std::size_t kMaxText = 6;
  struct Entry {
    char text[kMaxText] = {};
    std::uint8_t size = 0;  // 0: the byte is written as itself
  };
  std::array<Entry, 128> entries_{};
};

// Appends `s` with the escapes of `Rules`, which provides:
//   static constexpr AsciiEscapes kAscii;                       // bytes below 0x80
//   static bool EscapesCode(char32_t code);                    // a well-formed non-ASCII character
//   static void AppendCode(std::string& out, char32_t code);   //   that must be escaped, and how
//   static void AppendInvalid(std::string& out, unsigned char byte);  // a byte of bad UTF-8
// Runs of bytes written as they are, ASCII or well-formed UTF-8, are copied at once.
template <class Rules>
void AppendEscaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x80) {
        if (!Rules::kAscii.Plain(c)) break;
        ++run;
        continue;
      }
      char32_t code = 0;
      const std::size_t len = DecodeUtf8(s.substr(run), code);
      if (len == 0 || Rules::EscapesCode(code)) break;
      run += len;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += Rules::kAscii.Escape(c);
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t len = DecodeUtf8(s.substr(i), code);
    if (len == 0) {
      Rules::AppendInvalid(out, c);
      ++i;
    } else {
      if (Rules::EscapesCode(code)) {
        Rules::AppendCode(out, code);
      } else {
        out.append(s.data() + i, len);
      }
      i += len;
    }
  }
}

}  // namespace base
