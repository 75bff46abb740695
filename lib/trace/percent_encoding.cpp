/*
 * Converts between raw bytes and percent-encoded text in a single left-to-right pass each way;
 * decoding gives up on the whole input at the first malformed escape.
 */
#include "lib/trace/percent_encoding.h"

namespace lib::trace {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" has i + 2 == 2 and size 2, so it is rejected, while "%41"
    // passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2C" this is 2 << 4 | 12 = 44, a comma.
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
    const auto byte = static_cast<unsigned char>(c);
    // A literal "%" is escaped even if `keep` accepts it; otherwise decoding would misread it.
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
