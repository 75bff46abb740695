/*
 * Checks both text formats against complete expected outputs, and the float spelling on its own.
 * The fixture fills a real registry with counters, a histogram and a summary whose labels and help
 * texts need escaping. Its Gather swaps the exemplars' changing timestamps for a fixed one, so
 * that each format test can compare the whole text exactly. The float test needs no registry and
 * runs a table of values through both spellings.
 */
#include "lib/prometheus/exposition_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lib/prometheus/counter.h"
#include "lib/prometheus/float_text.h"
#include "lib/prometheus/histogram.h"
#include "lib/prometheus/registry.h"
#include "lib/prometheus/summary.h"

namespace lib::prometheus {
namespace {

using namespace std::chrono_literals;

// With the name traceID this makes 7 + 32 = 39 code points, well within the exemplar limit of 128.
constexpr std::string_view kTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
// Holds each of the three characters that label values escape: double quote, backslash and line
// feed.
constexpr std::string_view kAwkwardPath = "/a\"b\\c\nd";

// A small registry with one metric of each kind, awkward label values and help texts.
class ExpositionFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quotes in the help text tell the formats apart: the text format leaves them as they are
    // and OpenMetrics escapes them. The backslash and line feed are escaped in both.
    auto requests = CounterVec::New({.name = "requests_total",
                                     .help = "Requests \"served\"\\ so far.\nSecond line."},
                                    {"code", "path"})
                        .value();
    ASSERT_FALSE(registry_.Register(requests));
    Counter* ok = requests->WithLabelValues({"200", kAwkwardPath}).value();
    ok->Add(1);
    // The counter reaches 2, but the exemplar carries only the amount of this one call, so it
    // prints as 1.0 behind a sample of 2.0.
    ASSERT_FALSE(ok->AddWithExemplar(1, {{"traceID", std::string(kTraceId)}}));
    // An empty label value is expected to be written out as path="" and not left out.
    requests->WithLabelValues({"404", ""}).value()->Add(1);

    // A counter with neither labels nor the "_total" suffix: its sample is "jobs 3" in text and
    // "jobs_total 3.0" in OpenMetrics.
    auto jobs = CounterVec::New({.name = "jobs", .help = "Jobs done."}, {}).value();
    ASSERT_FALSE(registry_.Register(jobs));
    jobs->WithLabelValues({}).value()->Add(3);

    // The bounds start at 0.1 and grow by a factor of 1.5, five in all, and the output adds a +Inf
    // bucket. The constant label service appears after method on every line, with `le` behind
    // both.
    auto duration = HistogramVec::New({.name = "request_duration_seconds",
                                       .help = "Request latency.",
                                       .const_labels = {{"service", "file-json"}}},
                                      ExponentialBuckets(0.1, 1.5, 5), {"method"})
                        .value();
    ASSERT_FALSE(registry_.Register(duration));
    Histogram* get = duration->WithLabelValues({"get"}).value();
    // 0.05 falls in the first bucket, 0.2 in the third (up to about 0.225) and 7 only in +Inf. The
    // cumulative counts are therefore 1, 1, 2, 2, 2, 3 and the sum is 7.25.
    get->Observe(0.05);
    ASSERT_FALSE(get->ObserveWithExemplar(0.2, {{"traceID", std::string(kTraceId)}}));
    get->Observe(7);

    auto size =
        SummaryVec::New({.name = "response_size_bytes", .help = "Response size."}, {"method"})
            .value();
    ASSERT_FALSE(registry_.Register(size));
    // The two observations give a sum of 123.5 and a count of 2.
    size->WithLabelValues({"post"}).value()->Observe(100);
    size->WithLabelValues({"post"}).value()->Observe(23.5);
  }

  // The gathered families, with every exemplar's time checked against the time of the test
  // and then replaced by a fixed one, so that the text can be compared whole.
  std::vector<MetricFamily> Gather() {
    auto families = registry_.Gather();
    EXPECT_TRUE(families.has_value()) << families.error().Text();
    const auto fix = [this](std::shared_ptr<const Exemplar>& exemplar) {
      if (exemplar == nullptr) return;
      EXPECT_GE(exemplar->timestamp, start_);
      EXPECT_LE(exemplar->timestamp, std::chrono::system_clock::now());
      // The exemplar is const and held through a shared_ptr, so a changed copy takes its place
      // instead of an edit that other holders would see.
      Exemplar fixed = *exemplar;
      // Chosen with a millisecond part, so that the expected text 1700000000.123 covers the
      // fraction as well.
      fixed.timestamp = std::chrono::system_clock::time_point(1700000000123ms);
      exemplar = std::make_shared<const Exemplar>(fixed);
    };
    for (MetricFamily& family : *families) {
      for (Metric& metric : family.metrics) {
        // get_if yields null for the other kinds of value, so gauges and summaries pass through
        // untouched.
        if (auto* counter = std::get_if<CounterValue>(&metric.value)) fix(counter->exemplar);
        if (auto* histogram = std::get_if<HistogramValue>(&metric.value)) {
          for (Bucket& bucket : histogram->buckets) fix(bucket.exemplar);
        }
      }
    }
    return *families;
  }

  // Set while the fixture is constructed, before SetUp creates the exemplars, which makes it a
  // lower bound for their timestamps.
  const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  Registry registry_;
};

// The families are expected in name order, not in the order of registration, which began with
// requests_total. No exemplar may appear, although two were recorded.
TEST_F(ExpositionFormatTest, TextFormat) {
  std::string out;
  AppendText(out, Gather());
  EXPECT_EQ(
      out,
      "# HELP jobs Jobs done.\n"
      "# TYPE jobs counter\n"
      "jobs 3\n"
      "# HELP request_duration_seconds Request latency.\n"
      "# TYPE request_duration_seconds histogram\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\",le=\"0.1\"} 1\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\","
      "le=\"0.15000000000000002\"} 1\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\","
      "le=\"0.22500000000000003\"} 2\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\",le=\"0.3375\"} 2\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\","
      "le=\"0.5062500000000001\"} 2\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\",le=\"+Inf\"} 3\n"
      "request_duration_seconds_sum{method=\"get\",service=\"file-json\"} 7.25\n"
      "request_duration_seconds_count{method=\"get\",service=\"file-json\"} 3\n"
      "# HELP requests_total Requests \"served\"\\\\ so far.\\nSecond line.\n"
      "# TYPE requests_total counter\n"
      "requests_total{code=\"200\",path=\"/a\\\"b\\\\c\\nd\"} 2\n"
      "requests_total{code=\"404\",path=\"\"} 1\n"
      "# HELP response_size_bytes Response size.\n"
      "# TYPE response_size_bytes summary\n"
      "response_size_bytes_sum{method=\"post\"} 123.5\n"
      "response_size_bytes_count{method=\"post\"} 2\n");
}

// Uses the same data as the text test, so the differences come from the format alone. The
// histogram exemplar belongs only to the bucket that 0.2 fell into, not to the larger buckets that
// also count it.
TEST_F(ExpositionFormatTest, OpenMetrics) {
  std::string out;
  AppendOpenMetrics(out, Gather());
  EXPECT_EQ(
      out,
      "# TYPE jobs counter\n"
      "# HELP jobs Jobs done.\n"
      "jobs_total 3.0\n"
      "# TYPE request_duration_seconds histogram\n"
      "# HELP request_duration_seconds Request latency.\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\",le=\"0.1\"} 1\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\","
      "le=\"0.15000000000000002\"} 1\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\","
      "le=\"0.22500000000000003\"} 2 "
      "# {traceID=\"4bf92f3577b34da6a3ce929d0e0e4736\"} 0.2 1700000000.123\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\",le=\"0.3375\"} 2\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\","
      "le=\"0.5062500000000001\"} 2\n"
      "request_duration_seconds_bucket{method=\"get\",service=\"file-json\",le=\"+Inf\"} 3\n"
      "request_duration_seconds_sum{method=\"get\",service=\"file-json\"} 7.25\n"
      "request_duration_seconds_count{method=\"get\",service=\"file-json\"} 3\n"
      "# TYPE requests counter\n"
      "# HELP requests Requests \\\"served\\\"\\\\ so far.\\nSecond line.\n"
      "requests_total{code=\"200\",path=\"/a\\\"b\\\\c\\nd\"} 2.0 "
      "# {traceID=\"4bf92f3577b34da6a3ce929d0e0e4736\"} 1.0 1700000000.123\n"
      "requests_total{code=\"404\",path=\"\"} 1.0\n"
      "# TYPE response_size_bytes summary\n"
      "# HELP response_size_bytes Response size.\n"
      "response_size_bytes_sum{method=\"post\"} 123.5\n"
      "response_size_bytes_count{method=\"post\"} 2\n"
      "# EOF\n");
}

TEST(FloatTextTest, ShortestRoundTripInEachFormat) {
  struct Case {
    double value;
    std::string_view text;
    std::string_view openmetrics;
  };
  // The table covers both edges of plain notation: 100000 and 0.0001 stay plain, while 1e6 and
  // 0.00001 take an exponent. An exponent already marks a float, so OpenMetrics adds ".0" only to
  // texts such as "100000". The product 0.1 * 1.5 is not the double nearest to 0.15, so it needs
  // all 17 digits. The largest 64-bit integer rounds to 2^64 as a double.
  const Case cases[] = {
      {0, "0", "0.0"},
      {-1, "-1", "-1.0"},
      {0.1 * 1.5, "0.15000000000000002", "0.15000000000000002"},
      {100000, "100000", "100000.0"},
      {1e6, "1e+06", "1e+06"},
      {1234567, "1.234567e+06", "1.234567e+06"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "1e-05"},
      {18446744073709551615.0, "1.8446744073709552e+19", "1.8446744073709552e+19"},
      {std::numeric_limits<double>::infinity(), "+Inf", "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf", "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
  };
  for (const Case& c : cases) {
    // Both functions append, so each case needs fresh strings.
    std::string text;
    std::string openmetrics;
    AppendFloat(text, c.value);
    AppendOpenMetricsFloat(openmetrics, c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(openmetrics, c.openmetrics);
  }
}

}  // namespace
}  // namespace lib::prometheus
