#pragma once

#include <array>
#include <string>
#include <string_view>

namespace base {

// ASCII-only case handling, for protocol text (header names, keys, media types) where the
// locale must not matter. Other bytes are left as they are.
constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualFoldAscii(std::string_view a, std::string_view b);

namespace ascii_internal {
inline constexpr std::array<signed char, 256> kHexDigitValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int d = 0; d < 10; ++d) values['0' + d] = static_cast<signed char>(d);
  for (int d = 0; d < 6; ++d) {
    values['a' + d] = values['A' + d] = static_cast<signed char>(10 + d);
  }
  return values;
}();
}  // namespace ascii_internal

// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  return ascii_internal::kHexDigitValues[static_cast<unsigned char>(c)];
}

}  // namespace base
