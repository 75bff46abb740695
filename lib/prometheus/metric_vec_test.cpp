/*
 * Tests counters, histograms, summaries and exemplars, alone and through the vectors that create
 * them by label values. The single-threaded tests cover child lookup, refused definitions, bucket
 * choice and exemplar rules; the last one mixes updates with gathers and then compares exact
 * totals. An error converts to true when set, so ASSERT_FALSE around a call means that it
 * succeeded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lib/prometheus/counter.h"
#include "lib/prometheus/histogram.h"
#include "lib/prometheus/registry.h"
#include "lib/prometheus/summary.h"

namespace lib::prometheus {
namespace {

using ::testing::HasSubstr;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MetricVecTest, ChildrenByLabelValues) {
  auto vec =
      CounterVec::New({.name = "requests_total", .help = "Requests."}, {"code", "path"}).value();
  Counter* a = vec->WithLabelValues({"200", "/x"}).value();
  // Compares pointers: a repeated lookup must return the same child, not an equal one.
  EXPECT_EQ(vec->WithLabelValues({"200", "/x"}).value(), a);
  // The key keeps the boundaries between values.
  EXPECT_NE(vec->WithLabelValues({"200/", "x"}).value(), a);

  const auto wrong_count = vec->WithLabelValues({"200"});
  ASSERT_FALSE(wrong_count.has_value());
  EXPECT_THAT(wrong_count.error().Text(), HasSubstr("1 label values given for 2"));
  // The byte \xc3 opens a two-byte sequence and "(" cannot continue it, so the second value is
  // refused and the error names its label, path.
  const auto not_utf8 = vec->WithLabelValues({"200", "\xc3("});
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_THAT(not_utf8.error().Text(), HasSubstr("label path is not valid UTF-8"));
}

TEST(MetricVecTest, RefusesInvalidDefinitions) {
  // Returns true when New accepts the bounds, so EXPECT_TRUE below marks the valid lists.
  const auto bucket_error = [](std::vector<double> buckets) {
    return HistogramVec::New({.name = "h", .help = "H."}, std::move(buckets), {}).has_value();
  };
  EXPECT_TRUE(bucket_error({}));  // only +Inf
  // The final +Inf is dropped before the bounds are checked, so it does not count as a non-finite
  // bound.
  EXPECT_TRUE(bucket_error({1, 2, kInf}));
  EXPECT_FALSE(bucket_error({1, 1}));
  EXPECT_FALSE(bucket_error({2, 1}));
  // NaN stands first, where it has no predecessor to be compared with, so the finiteness check
  // must catch it.
  EXPECT_FALSE(bucket_error({std::nan(""), 1}));
  EXPECT_FALSE(HistogramVec::New({.name = "h", .help = "H."}, {1}, {"le"}).has_value());
  EXPECT_FALSE(SummaryVec::New({.name = "s", .help = "S."}, {"quantile"}).has_value());
  EXPECT_FALSE(CounterVec::New({.name = "1st", .help = "C."}, {}).has_value());
  EXPECT_FALSE(CounterVec::New({.name = "c", .help = "C."}, {"__reserved"}).has_value());
  // The same name may not be both a constant and a variable label.
  EXPECT_FALSE(CounterVec::New({.name = "c", .help = "C.", .const_labels = {{"a", "x"}}}, {"a"})
                   .has_value());
}

TEST(HistogramTest, ObservationsFallIntoTheFirstBucketThatHoldsThem) {
  // Roughly 0.1, 0.15, 0.225, 0.3375 and 0.50625; the implied +Inf makes six buckets.
  const std::vector<double> bounds = ExponentialBuckets(0.1, 1.5, 5);
  struct Case {
    double value;
    // Upper bound of the lowest bucket that must count the value.
    double bucket;
  };
  // The nextafter case is the smallest double above the last bound, so it shows that nothing
  // beyond that bound is counted there.
  const Case cases[] = {
      {-5, 0.1},
      {0.1, 0.1},        // bounds are inclusive
      {0.2, bounds[2]},  // 0.22500000000000003
      {bounds[4], bounds[4]},
      {std::nextafter(bounds[4], kInf), kInf},
      {kInf, kInf},
      {std::nan(""), kInf},
  };
  for (const Case& c : cases) {
    // A new histogram for each case keeps every count at 0 or 1.
    Histogram histogram(std::make_shared<const std::vector<double>>(bounds));
    histogram.Observe(c.value);
    const HistogramValue value = histogram.Value();
    ASSERT_EQ(value.buckets.size(), 6u);
    for (const Bucket& bucket : value.buckets) {
      // Counts are cumulative, so one observation reads 1 in its own bucket and all higher ones.
      // For 0.2, the buckets 0.1 and 0.15 read 0 and the other four read 1.
      EXPECT_EQ(bucket.cumulative_count, bucket.upper_bound >= c.bucket ? 1u : 0u)
          << "value " << c.value << ", bucket " << bucket.upper_bound;
    }
  }
}

TEST(HistogramTest, KeepsTheLatestExemplarPerBucket) {
  Histogram histogram(std::make_shared<const std::vector<double>>(std::vector<double>{1, 2}));
  ASSERT_FALSE(histogram.ObserveWithExemplar(0.5, {{"traceID", "a"}}));
  ASSERT_FALSE(histogram.ObserveWithExemplar(1.5, {{"traceID", "b"}}));
  // Falls into the same bucket as 0.5, so "c" must replace "a" while "b" stays in the next bucket.
  ASSERT_FALSE(histogram.ObserveWithExemplar(0.7, {{"traceID", "c"}}));
  histogram.Observe(0.9);  // a plain observation keeps the exemplar
  const HistogramValue value = histogram.Value();
  ASSERT_NE(value.buckets[0].exemplar, nullptr);
  EXPECT_EQ(value.buckets[0].exemplar->labels.at("traceID"), "c");
  EXPECT_EQ(value.buckets[0].exemplar->value, 0.7);
  ASSERT_NE(value.buckets[1].exemplar, nullptr);
  EXPECT_EQ(value.buckets[1].exemplar->labels.at("traceID"), "b");
  // No observation fell into +Inf itself, so it has no exemplar although its cumulative count
  // covers all four.
  EXPECT_EQ(value.buckets[2].exemplar, nullptr);
  EXPECT_EQ(value.buckets[2].cumulative_count, 4u);
}

TEST(ExemplarTest, LabelsAreLimitedTo128CodePoints) {
  struct Case {
    Labels labels;
    bool valid;
  };
  // The name counts towards the limit: 7 + 121 = 128 is accepted, 7 + 122 = 129 is not.
  const std::string name(7, 'n');
  const Case cases[] = {
      {{}, true},
      {{{name, std::string(121, 'v')}}, true},
      {{{name, std::string(122, 'v')}}, false},
      // Two bytes per "é": the limit counts code points, not bytes.
      {{{name,
         [] {
           std::string s;
           // Makes 121 code points in 242 bytes, which a limit on bytes would refuse.
           for (int i = 0; i < 121; ++i) s += "\xc3\xa9";
           return s;
         }()}},
       true},
      {{{"bad-name", "v"}}, false},
      {{{"traceID", "\xff"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewExemplar(c.labels, 1).has_value(), c.valid)
        << (c.labels.empty() ? "" : c.labels.begin()->second);
  }
}

TEST(CounterTest, RefusesToGoDownAndCountsDespiteABadExemplar) {
  Counter counter;
  EXPECT_THROW(counter.Add(-1), std::invalid_argument);
  // The space makes the label name invalid, so an error comes back, yet the 2 is counted. The
  // value checked next is exactly 2, which also shows that the refused Add(-1) changed nothing.
  EXPECT_TRUE(counter.AddWithExemplar(2, {{"trace id", "x"}}));
  EXPECT_EQ(counter.Value().value, 2);
  EXPECT_EQ(counter.Value().exemplar, nullptr);
}

// Many threads look up and update the same few children while gathers run, so a lost update or a
// child created twice would show in the totals.
TEST(MetricVecTest, ConcurrentUpdatesSumUp) {
  constexpr int kThreads = 8;
  constexpr int kIterations = 20000;
  Registry registry;
  auto counters = CounterVec::New({.name = "c_total", .help = "C."}, {"thread"}).value();
  auto histograms = HistogramVec::New({.name = "h", .help = "H."}, {0.5}, {"shared"}).value();
  auto summaries = SummaryVec::New({.name = "s", .help = "S."}, {"shared"}).value();
  ASSERT_FALSE(registry.Register(counters));
  ASSERT_FALSE(registry.Register(histograms));
  ASSERT_FALSE(registry.Register(summaries));

  {
    // std::jthread joins in its destructor, so the end of this block waits for all updates before
    // the totals are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Four of the eight threads share child "0" and the other four share child "1".
        const std::string own = std::to_string(t % 2);
        for (int i = 0; i < kIterations; ++i) {
          counters->WithLabelValues({own}).value()->Add(1);
          counters->WithLabelValues({"all"}).value()->Add(0.5);
          // The observed value alternates between 0, which falls into the 0.5 bucket, and 1, which
          // falls into +Inf.
          ASSERT_FALSE(histograms->WithLabelValues({"yes"}).value()->ObserveWithExemplar(
              i % 2, {{"i", std::to_string(i)}}));
          summaries->WithLabelValues({"yes"}).value()->Observe(2);
          // Scrapes run while the values change.
          if (i % 5000 == 0) {
            ASSERT_TRUE(registry.Gather().has_value());
          }
        }
      });
    }
  }

  // 8 * 20000 = 160000. The amounts added are 0.5 and small whole numbers, which double sums
  // exactly at this size, so the order of the updates cannot affect the equality checks.
  constexpr double kTotal = double{kThreads} * kIterations;
  // Four threads adding 1 for 20000 rounds give 80000. Child "all" gets the same figure from
  // 160000 additions of 0.5.
  EXPECT_EQ(counters->WithLabelValues({"0"}).value()->Value().value, kTotal / 2);
  EXPECT_EQ(counters->WithLabelValues({"1"}).value()->Value().value, kTotal / 2);
  EXPECT_EQ(counters->WithLabelValues({"all"}).value()->Value().value, kTotal / 2);
  const HistogramValue histogram = histograms->WithLabelValues({"yes"}).value()->Value();
  // Half of the observations are 0 and stay within the first bound; the +Inf bucket counts all
  // 160000, and the sum comes from the 80000 ones.
  EXPECT_EQ(histogram.buckets[0].cumulative_count, kTotal / 2);
  EXPECT_EQ(histogram.buckets[1].cumulative_count, kTotal);
  EXPECT_EQ(histogram.sum, kTotal / 2);
  const SummaryValue summary = summaries->WithLabelValues({"yes"}).value()->Value();
  EXPECT_EQ(summary.count, kTotal);
  EXPECT_EQ(summary.sum, 2 * kTotal);
}

}  // namespace
}  // namespace lib::prometheus
