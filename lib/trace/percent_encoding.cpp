/*
 * Turns bytes into "%XY" escapes and back in one pass each; since "%" itself is escaped, decoding
 * an encoded text restores it whatever `keep` accepts.
 */
#include "lib/trace/percent_encoding.h"

#include "base/ascii.h"

namespace lib::trace {

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist before they are read: "%4" has size 2, and 0 + 2 >= 2 rejects it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = base::HexDigitValue(text[i + 1]);
    const int low = base::HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, since a negative char would index before kDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '%' && keep(byte)) {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace lib::trace
