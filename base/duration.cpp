#include "base/duration.h"

#include <cstdint>

namespace base {
namespace {

// Appends v / 10^digits with the fraction's trailing zeros (and a bare point) dropped.
void AppendFixed(std::string& out, std::uint64_t v, int digits) {
  std::string fraction;
  for (int i = 0; i < digits; ++i) {
    fraction.insert(fraction.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  out += std::to_string(v);
  if (!fraction.empty()) out += '.' + fraction;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  // The magnitude as unsigned, so that the most negative value has one too.
  std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : count;
  std::string out = count < 0 ? "-" : "";
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (n < kSecond) {
    if (n < 1'000) {
      AppendFixed(out, n, 0);
      return out + "ns";
    }
    if (n < 1'000'000) {
      AppendFixed(out, n, 3);
      return out + "µs";
    }
    AppendFixed(out, n, 6);
    return out + "ms";
  }
  const std::uint64_t hours = n / (3600 * kSecond);
  n -= hours * 3600 * kSecond;
  const std::uint64_t minutes = n / (60 * kSecond);
  n -= minutes * 60 * kSecond;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  AppendFixed(out, n, 9);
  return out + "s";
}

}  // namespace base
