#pragma once

#include <string_view>

namespace lib::prometheus {

enum class Format { kText, kOpenMetrics };

// The format for a scraper's Accept header. Acceptable ranges are tried by falling preference
// (q, then order): application/openmetrics-text without a version or with version 1.0.0 gives
// OpenMetrics; text/plain without a version or with 0.0.4, text/* and */* give the text format.
// Anything else, including an empty or unparsable header, falls back to the text format.
Format NegotiateFormat(std::string_view accept);

// The Content-Type of a format.
std::string_view ContentType(Format format);

// Whether an Accept-Encoding header allows gzip: "gzip" listed with q > 0, or, when gzip is not
// listed, "*" with q > 0.
bool AcceptsGzip(std::string_view accept_encoding);

}  // namespace lib::prometheus
