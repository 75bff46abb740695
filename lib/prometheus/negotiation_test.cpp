/*
 * Table tests for the two header decisions, format and gzip. Each row pairs a header with the
 * expected answer, and a failed expectation prints the header so that the row can be told apart.
 * EXPECT_EQ lets the loop go on, so one run reports every failing row.
 */
#include "lib/prometheus/negotiation.h"

#include <gtest/gtest.h>

namespace lib::prometheus {
namespace {

TEST(NegotiationTest, OpenMetricsOnlyWhenTheScraperAsksForIt) {
  struct Case {
    std::string_view accept;
    Format want;
  };
  // With "text/plain;version=0.0.5, application/openmetrics-text;q=0.2" the text range comes first
  // with q 1, but its version does not match, so the walk moves on to OpenMetrics at 0.2. The row
  // with "q=nonsense" has its weight read as 0 and falls back to text.
  const Case cases[] = {
      {"", Format::kText},
      {"*/*", Format::kText},
      {"text/plain", Format::kText},
      {"text/plain;version=0.0.4", Format::kText},
      {"application/json", Format::kText},
      {"application/openmetrics-text", Format::kOpenMetrics},
      {"Application/OpenMetrics-Text; Version=\"1.0.0\"; charset=utf-8", Format::kOpenMetrics},
      // What the monitoring server sends by default.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::kOpenMetrics},
      {"application/openmetrics-text;version=0.0.1", Format::kText},
      {"application/openmetrics-text;version=2.0.0, text/plain;q=0.1", Format::kText},
      {"text/plain;q=0.5, application/openmetrics-text", Format::kOpenMetrics},
      {"application/openmetrics-text;q=0.5, text/plain", Format::kText},
      {"text/plain;version=0.0.5, application/openmetrics-text;q=0.2", Format::kOpenMetrics},
      {"*/*, application/openmetrics-text;q=0.9", Format::kText},
      {"application/openmetrics-text;q=0, text/plain;q=0.1", Format::kText},
      {"application/openmetrics-text;q=nonsense", Format::kText},
      {" , ;;, application/openmetrics-text ;q=1 ", Format::kOpenMetrics},
  };
  for (const Case& c : cases) EXPECT_EQ(NegotiateFormat(c.accept), c.want) << c.accept;
}

TEST(NegotiationTest, GzipWhenAccepted) {
  struct Case {
    std::string_view accept_encoding;
    bool want;
  };
  // "br;q=1.0, *;q=0.1" does not name gzip, so the wildcard decides; "gzip;q=0.000" checks that
  // zero is recognised as a number, not by its spelling.
  const Case cases[] = {
      {"", false},
      {"identity", false},
      {"gzip", true},
      {"GZIP", true},
      {"deflate, gzip;q=0.5, br", true},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"br;q=1.0, *;q=0.1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcceptsGzip(c.accept_encoding), c.want) << c.accept_encoding;
  }
}

}  // namespace
}  // namespace lib::prometheus
