#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/prometheus/metric_family.h"

namespace lib::prometheus {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Appends `families` in the Prometheus text format 0.0.4: HELP and TYPE lines, then one line per
// sample. The format has no exemplars, so they are left out.
void AppendText(std::string& out, std::span<const MetricFamily> families);

}  // namespace lib::prometheus
