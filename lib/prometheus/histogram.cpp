/*
 * Counts observations per bucket and makes the counts cumulative only when they are read. An
 * observation finds its bucket by binary search, then updates one counter and the sum with relaxed
 * atomics; a valid exemplar is stored in that bucket's slot afterwards. Counters and exemplar
 * slots share the index of their bound, with one extra entry for +Inf. HistogramVec checks the
 * bounds once and shares them among its children.
 */
#include "lib/prometheus/histogram.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace lib::prometheus {

// counts_ is sized through the member upper_bounds_, as the parameter is already moved from, so
// upper_bounds_ must stay declared first. Bounds {1, 2} give three counters.
Histogram::Histogram(std::shared_ptr<const std::vector<double>> upper_bounds)
    : upper_bounds_(std::move(upper_bounds)), counts_(upper_bounds_->size() + 1) {
  exemplars_.reserve(counts_.size());
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    exemplars_.push_back(std::make_unique<base::SharedSlot<const Exemplar>>(nullptr));
  }
}

std::size_t Histogram::BucketOf(double value) const {
  // The first bound >= value; NaN compares false with everything and lands in +Inf.
  const auto bound =
      std::ranges::partition_point(*upper_bounds_, [value](double b) { return !(b >= value); });
  // With bounds {1, 2}, the value 1 gives 0, 1.5 gives 1, and 3 gives 2, the index of the +Inf
  // counter.
  return static_cast<std::size_t>(bound - upper_bounds_->begin());
}

std::size_t Histogram::Record(double value) {
  const std::size_t bucket = BucketOf(value);
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  // A single NaN observation makes the sum NaN from then on.
  sum_.fetch_add(value, std::memory_order_relaxed);
  return bucket;
}

void Histogram::Observe(double value) { Record(value); }

base::Error Histogram::ObserveWithExemplar(double value, Labels exemplar) {
  // Recorded before the labels are checked, so a refused exemplar loses no observation and leaves
  // the slot's earlier exemplar in place.
  const std::size_t bucket = Record(value);
  auto made = NewExemplar(std::move(exemplar), value);
  if (!made) return base::Wrap(made.error(), "lib prometheus Histogram ObserveWithExemplar");
  exemplars_[bucket]->Store(std::move(*made));
  return {};
}

// Not one atomic snapshot: an observation made meanwhile may show in a count but not in the sum,
// or the reverse. Each counter is loaded once, so the total is simply the last bucket.
HistogramValue Histogram::Value() const {
  HistogramValue result;
  result.buckets.reserve(counts_.size());
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    cumulative += counts_[i].load(std::memory_order_relaxed);
    const double bound =
        i < upper_bounds_->size() ? (*upper_bounds_)[i] : std::numeric_limits<double>::infinity();
    result.buckets.push_back(Bucket{bound, cumulative, exemplars_[i]->Load()});
  }
  result.sum = sum_.load(std::memory_order_relaxed);
  return result;
}

base::Result<std::shared_ptr<HistogramVec>> HistogramVec::New(
    Opts opts, std::vector<double> buckets, std::vector<std::string> label_names) {
  // Reads opts.name by reference, so it may be called only before the name is moved into
  // Desc::New.
  const auto fail = [&opts](std::string_view why) {
    return base::Fail(
        base::Error::New(fmt::format("lib prometheus HistogramVec New {}: {}", opts.name, why)));
  };
  if (opts.const_labels.contains("le") ||
      std::ranges::find(label_names, "le") != label_names.end()) {
    return fail("\"le\" is reserved for the bucket bounds");
  }
  // Histogram adds +Inf itself, and one left here would fail the finiteness check below.
  if (!buckets.empty() && buckets.back() == std::numeric_limits<double>::infinity()) {
    buckets.pop_back();
  }
  // The binary search in BucketOf relies on this order. An empty list passes and leaves only the
  // +Inf bucket.
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    if (!std::isfinite(buckets[i]) || (i > 0 && !(buckets[i - 1] < buckets[i]))) {
      return fail("bucket bounds must be finite and strictly ascending");
    }
  }
  auto desc = Desc::New(std::move(opts.name), std::move(opts.help), std::move(opts.const_labels),
                        std::move(label_names));
  if (!desc) return base::Fail(base::Wrap(desc.error(), "lib prometheus HistogramVec New"));
  // std::make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<HistogramVec>(new HistogramVec(
      std::move(*desc), std::make_shared<const std::vector<double>>(std::move(buckets))));
}

HistogramVec::HistogramVec(std::shared_ptr<const Desc> desc,
                           std::shared_ptr<const std::vector<double>> upper_bounds)
    : MetricVec(std::move(desc), [upper_bounds = std::move(upper_bounds)] {
        return std::make_unique<Histogram>(upper_bounds);
      }) {}

std::vector<double> ExponentialBuckets(double start, double factor, int count) {
  // The negated comparisons refuse NaN too.
  if (!(start > 0) || !(factor > 1) || count < 1) {
    throw std::invalid_argument(
        fmt::format("ExponentialBuckets: need start > 0, factor > 1, count >= 1; got {}, {}, {}",
                    start, factor, count));
  }
  std::vector<double> buckets;
  buckets.reserve(static_cast<std::size_t>(count));
  double bound = start;
  // Rounding carries over from step to step: 0.1 with factor 1.5 gives 0.22500000000000003 as the
  // third bound.
  for (int i = 0; i < count; ++i) {
    buckets.push_back(bound);
    bound *= factor;
  }
  return buckets;
}

}  // namespace lib::prometheus
