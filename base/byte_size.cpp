/*
 * Converts between byte counts and text. Parsing splits the text into leading digits and one
 * optional letter, which becomes a binary shift, and checks for overflow before each step that
 * could wrap. Formatting prints the exact count beside a rounded figure.
 */
#include "base/byte_size.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

[[nodiscard]] Result<std::uint64_t> ParseByteSize(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  int shift = 0;
  if (digits + 1 == text.size()) {
    switch (text[digits]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        shift = -1;
    }
  }
  // Rejects "" and "K" for want of digits, "5X" through the shift of -1, and "12KB" because two
  // characters follow the digits, leaving shift at 0.
  if (digits == 0 || shift < 0 || (shift == 0 && digits != text.size())) {
    return Fail(Error::New(fmt::format(
        "invalid byte size \"{}\": expected digits and an optional K, M, G or T", text)));
  }
  const auto too_large = [text] {
    return Fail(
        Error::New(fmt::format("invalid byte size \"{}\": more than {} bytes", text, kMax)));
  };
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits, a 6 does not.
    if (value > (kMax - digit) / 10) return too_large();
    value = value * 10 + digit;
  }
  // With T the limit is 2^24 - 1, so "16777215T" passes and "16777216T" fails.
  if (value > kMax >> shift) return too_large();
  return value << shift;
}

std::string FormatByteSize(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Only the rounded figure goes through double, which cannot hold every count above 2^53.
  double figure = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Moves up while the figure would round to 1024.0 or more, so 1 MiB - 1 reads "1.0 MiB".
  while (std::round(figure * 10) >= 1024 * 10 && unit + 1 < std::size(kUnits)) {
    figure /= 1024;
    ++unit;
  }
  return fmt::format("{} bytes ({:.1f} {})", bytes, figure, kUnits[unit]);
}

}  // namespace base
