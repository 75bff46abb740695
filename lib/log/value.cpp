/*
 * Turns a log Value into its default text by visiting the alternative it holds and appending to
 * the caller's string. Doubles go through AppendFloat, which chooses between fixed and exponent
 * notation.
 */
#include "lib/log/value.h"

#include <charconv>
#include <cmath>

#include "base/duration.h"

namespace lib::log {
namespace {

// Shortest round-trip digits; exponent form when the decimal exponent is below -4 or at least 6.
void AppendFloat(std::string& out, double d) {
  // NaN and the infinities must leave early: their to_chars text has no exponent, so std::stoi
  // below would throw.
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buffer[64];
  const auto sci = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const std::string_view text(buffer, sci.ptr - buffer);
  // 1234567 gives "1.234567e+06", so "+06" is read as 6 and exponent form is kept; 123456 gives 5
  // and is printed fixed.
  const int exponent = std::stoi(std::string(text.substr(text.find('e') + 1)));
  if (d != 0 && (exponent < -4 || exponent >= 6)) {
    out.append(text);
    return;
  }
  // Overwrites the buffer that `text` views, so `text` is not usable after this.
  const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  out.append(buffer, fixed.ptr);
}

}  // namespace

void AppendValueText(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          AppendFloat(out, v);
        } else if constexpr (std::is_same_v<T, base::Error>) {
          out += v.Text();
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          out += base::FormatDuration(v);
        } else {
          // Only the two 64-bit integer alternatives get here.
          out += std::to_string(v);
        }
      },
      value.variant());
}

std::string ValueText(const Value& value) {
  std::string out;
  AppendValueText(out, value);
  return out;
}

}  // namespace lib::log
