#pragma once

#include <string>

namespace lib::prometheus {

// Appends the shortest text that reads back to `value`: plain notation for decimal exponents
// -4 to 5 ("0.15000000000000002", "100000"), exponent notation otherwise ("1e+06", "1e-05");
// "+Inf", "-Inf" and "NaN" for the values that are not finite.
void AppendFloat(std::string& out, double value);

// As AppendFloat, but finite values always read as floats: ".0" is added when the text has
// neither a point nor an exponent ("1.0", "100000.0"), the canonical OpenMetrics form.
void AppendOpenMetricsFloat(std::string& out, double value);

}  // namespace lib::prometheus
