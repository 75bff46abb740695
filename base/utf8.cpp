/*
 * Converts between UTF-8 bytes and code points, one code point at a time. DecodeUtf8 lets the lead
 * byte settle the length and the range of the second byte, which rules out overlong forms and
 * surrogates without looking at the finished code point. ValidUtf8 steps through a text with it;
 * AppendUtf8 leaves the encoding to WriteUtf8, which checks nothing.
 */
#include "base/utf8.h"

namespace base {

std::size_t DecodeUtf8(std::string_view s, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    code = b0;
    return 1;
  }
  std::size_t len = 0;
  unsigned char low = 0x80;  // the allowed range of the second byte
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    code = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    code = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so that byte(1) is not read past a truncated end. `code` may
  // already be partly filled when 0 is returned.
  if (s.size() < len || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if (i > 1 && (byte(i) < 0x80 || byte(i) > 0xBF)) return 0;
    // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return len;
}

void AppendUtf8(std::string& out, char32_t code) {
  char bytes[4];
  out.append(bytes, WriteUtf8(bytes, code));
}

char* WriteUtf8(char* out, char32_t code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
    return out;
  }
  if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
  } else {
    if (code < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (code >> 12));
    } else {
      *out++ = static_cast<char>(0xF0 | (code >> 18));
      *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  *out++ = static_cast<char>(0x80 | (code & 0x3F));
  return out;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t code = 0;
    const std::size_t len = DecodeUtf8(s, code);
    // A refused sequence costs one byte: a lone E2 82 becomes two U+FFFD, six bytes from two.
    out.append(len == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(0, len));
    s.remove_prefix(len == 0 ? 1 : len);
  }
  return out;
}

}  // namespace base
