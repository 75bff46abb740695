/*
 * Checks the callback collector from construction to rendered text: values read afresh at each
 * exposition, definitions refused at construction, and counters left out for bad readings. The
 * first and last tests go through a Registry and Expose, so they also pin the output text or the
 * status, while the refusal test needs only NewFuncCollector.
 */
#include "lib/prometheus/func_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/prometheus/exposition.h"
#include "lib/prometheus/registry.h"

namespace lib::prometheus {
namespace {

using ::testing::HasSubstr;
using Kind = FuncMetric::Kind;

// Passed as the second argument of Expose to get the OpenMetrics form, which ends in "# EOF".
constexpr std::string_view kOpenMetrics = "application/openmetrics-text; version=1.0.0";

TEST(FuncCollectorTest, ExposesTheValuesReadAtEachScrape) {
  // The callbacks hold references to these three, so they are declared before the registry and
  // destroyed after it.
  std::atomic<double> depth = 3;
  std::atomic<double> rows = 10;
  std::atomic<double> retries = 0;
  Registry registry;
  // An error converts to true when set, so ASSERT_FALSE means that registration succeeded.
  ASSERT_FALSE(registry.Register(NewFuncCollector({
      {"queue_depth", "Rows waiting.", Kind::kGauge, [&] { return depth.load(); }},
      {"rows_written_total", "Rows written.", Kind::kCounter, [&] { return rows.load(); }},
      // Without the suffix, as CounterVec allows: OpenMetrics still names the sample _total.
      {"retries", "Retries so far.", Kind::kCounter, [&] { return retries.load(); }},
  })));

  // Families come out ordered by name, not as registered: retries was given last but precedes
  // rows_written_total.
  EXPECT_EQ(Expose(registry, "", "").body,
            "# HELP queue_depth Rows waiting.\n"
            "# TYPE queue_depth gauge\n"
            "queue_depth 3\n"
            "# HELP retries Retries so far.\n"
            "# TYPE retries counter\n"
            "retries 0\n"
            "# HELP rows_written_total Rows written.\n"
            "# TYPE rows_written_total counter\n"
            "rows_written_total 10\n");

  // Only the atomics change, with no new registration, so the next output proves that the
  // callbacks run again.
  depth = 1.5;
  rows = 12;
  retries = 2;
  EXPECT_EQ(Expose(registry, "", "").body,
            "# HELP queue_depth Rows waiting.\n"
            "# TYPE queue_depth gauge\n"
            "queue_depth 1.5\n"
            "# HELP retries Retries so far.\n"
            "# TYPE retries counter\n"
            "retries 2\n"
            "# HELP rows_written_total Rows written.\n"
            "# TYPE rows_written_total counter\n"
            "rows_written_total 12\n");
  // In this format TYPE precedes HELP, a counter's family name goes without _total while its
  // sample carries it, and whole counter values print with a decimal, such as 12.0.
  EXPECT_EQ(Expose(registry, kOpenMetrics, "").body,
            "# TYPE queue_depth gauge\n"
            "# HELP queue_depth Rows waiting.\n"
            "queue_depth 1.5\n"
            "# TYPE retries counter\n"
            "# HELP retries Retries so far.\n"
            "retries_total 2.0\n"
            "# TYPE rows_written counter\n"
            "# HELP rows_written Rows written.\n"
            "rows_written_total 12.0\n"
            "# EOF\n");
}

TEST(FuncCollectorTest, RefusesProgrammingFaultsAtConstruction) {
  const auto one = [] { return 1.0; };
  struct Case {
    std::string_view what;
    std::vector<FuncMetric> metrics;
  };
  // Each case breaks one rule and keeps the others. The repeated pair is identical in help and
  // kind too, and is still refused.
  const Case cases[] = {
      {"no metrics", {}},
      {"invalid name", {{"2xx_total", "Help.", Kind::kCounter, one}}},
      {"no function", {{"queue_depth", "Help.", Kind::kGauge, nullptr}}},
      {"repeated name",
       {{"queue_depth", "Help.", Kind::kGauge, one}, {"queue_depth", "Help.", Kind::kGauge, one}}},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(NewFuncCollector(c.metrics), std::invalid_argument) << c.what;
  }
}

// The two bad counters come first, so the test also shows that a refusal does not stop the metrics
// after it.
TEST(FuncCollectorTest, LeavesOutAndReportsACounterThatReadsNegativeOrNaN) {
  const auto collector = NewFuncCollector({
      {"below_total", "Help.", Kind::kCounter, [] { return -1.0; }},
      {"nan_total", "Help.", Kind::kCounter,
       [] { return std::numeric_limits<double>::quiet_NaN(); }},
      {"good_total", "Help.", Kind::kCounter, [] { return 4.0; }},
      {"temperature", "Help.", Kind::kGauge, [] { return -1.0; }},  // a gauge may go negative
  });
  std::vector<CollectedMetric> out;
  const base::Error err = collector->Collect(out);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("counter below_total reads -1"));
  EXPECT_THAT(err.Text(), HasSubstr("counter nan_total reads nan"));
  // Four callbacks less two refusals. The survivors keep their given order, and -1 passes for the
  // gauge although it was refused for the counter.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].desc->name(), "good_total");
  EXPECT_EQ(std::get<CounterValue>(out[0].value).value, 4.0);
  EXPECT_EQ(out[1].desc->name(), "temperature");
  EXPECT_EQ(std::get<GaugeValue>(out[1].value).value, -1.0);

  // The scrape fails rather than show an invalid counter.
  Registry registry;
  // Registering succeeds despite the bad counters; their readings surface as an error in the
  // Expose call below.
  ASSERT_FALSE(registry.Register(collector));
  const Exposition answer = Expose(registry, "", "");
  EXPECT_EQ(answer.status, 500);
  EXPECT_THAT(answer.body, HasSubstr("counter below_total reads -1"));
}

}  // namespace
}  // namespace lib::prometheus
