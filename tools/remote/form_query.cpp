/*
 * Builds a query string by sorting the pairs by key and sending keys and values through the same
 * escaping, so a "&" or "=" inside either cannot be taken for a separator.
 */
#include "tools/remote/form_query.h"

#include <algorithm>

namespace tools::remote {
namespace {

// Letters, digits and "-_.~" stay; a space becomes "+"; everything else %XX.
void AppendFormEscaped(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, because a negative char would give a negative index after the shift. Byte 0xC3
    // splits into 12 and 3 and becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace

std::string EncodeSortedQuery(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : params) {
    // Empty only before the first pair, since even an empty key and value add "=".
    if (!out.empty()) out += '&';
    AppendFormEscaped(out, key);
    out += '=';
    AppendFormEscaped(out, value);
  }
  return out;
}

}  // namespace tools::remote
