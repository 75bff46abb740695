#pragma once

// The two text forms of a scrape.

#include <span>
#include <string>
#include <string_view>

#include "lib/prometheus/metric_family.h"

namespace lib::prometheus {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr std::string_view kOpenMetricsContentType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

// Appends `families` in the Prometheus text format 0.0.4: HELP and TYPE lines, then one line per
// sample. The format has no exemplars, so they are left out.
void AppendText(std::string& out, std::span<const MetricFamily> families);

// Appends `families` in the OpenMetrics 1.0 text format, ending with "# EOF". A counter's family
// is named without the "_total" suffix and its sample with it; exemplars follow their sample
// after " # " with their timestamp in seconds.
void AppendOpenMetrics(std::string& out, std::span<const MetricFamily> families);

}  // namespace lib::prometheus
