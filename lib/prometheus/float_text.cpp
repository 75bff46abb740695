#include "lib/prometheus/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace lib::prometheus {

void AppendFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    // "general" without a precision is the shortest round trip, choosing the notation as %g
    // does with its default precision of 6.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    out.append(buffer, result.ptr);
  }
}

void AppendOpenMetricsFloat(std::string& out, double value) {
  const std::size_t start = out.size();
  AppendFloat(out, value);
  if (std::isfinite(value) &&
      std::string_view(out).substr(start).find_first_of(".e") == std::string_view::npos) {
    out += ".0";
  }
}

}  // namespace lib::prometheus
