#include "lib/log/text_value.h"

#include "base/escape.h"

namespace lib::log {
namespace {

bool IsBare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

// The escapes of quoted log values; see AppendTextValue.
struct LogValueRules {
  static constexpr base::AsciiEscapes kAscii = [] {
    base::AsciiEscapes escapes;
    for (unsigned char c = 0; c < 0x20; ++c) escapes.SetHex(c, "\\x", 2);
    escapes.SetHex(0x7F, "\\x", 2);
    escapes.SetBackslashed("\"\\\a\b\f\n\r\t\v");
    return escapes;
  }();
  // Non-ASCII code points without a visible form of their own: the C1 controls and the format and
  // separator characters that would hide or break text in a log line.
  static bool EscapesCode(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
  }
  static void AppendCode(std::string& out, char32_t c) {
    out += c > 0xFFFF ? "\\U" : "\\u";
    base::AppendHex(out, c, c > 0xFFFF ? 8 : 4);
  }
  static void AppendInvalid(std::string& out, unsigned char byte) {
    out += "\\x";
    base::AppendHex(out, byte, 2);
  }
};

}  // namespace

void AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  base::AppendEscaped<LogValueRules>(out, value);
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
