#include "lib/log/text_value.h"

#include <cstdint>

#include "base/utf8.h"

namespace lib::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsBare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

// Non-ASCII code points without a visible form of their own: the C1 controls and the format and
// separator characters that would hide or break text in a log line.
bool IsUnprintable(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

void AppendEscapedCode(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  std::size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      char32_t code = 0;
      const std::size_t len = base::DecodeUtf8(value.substr(i), code);
      if (len == 0) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        ++i;
        continue;
      }
      if (IsUnprintable(code)) {
        AppendEscapedCode(out, code);
      } else {
        out.append(value.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void AppendTextValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (!IsBare(c)) {
      AppendQuoted(out, value);
      return;
    }
  }
  out.append(value);
}

}  // namespace lib::log
