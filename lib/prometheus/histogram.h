#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/shared_slot.h"
#include "lib/prometheus/exemplar.h"
#include "lib/prometheus/metric_vec.h"

namespace lib::prometheus {

// Counts observations in buckets by upper bound (each bucket holds the values <= its bound, the
// last bound being +Inf) and sums them. Updates are lock-free and may come from any thread.
class Histogram {
 public:
  // `upper_bounds`: finite and strictly ascending; +Inf is implied.
  explicit Histogram(std::shared_ptr<const std::vector<double>> upper_bounds);

  void Observe(double value);

  // Observes `value` and keeps an exemplar of it in the bucket it falls into (the latest one
  // per bucket). When the exemplar labels are invalid (see NewExemplar), `value` is still
  // observed and the error returned.
  base::Error ObserveWithExemplar(double value, Labels exemplar);

  HistogramValue Value() const;

 private:
  std::size_t BucketOf(double value) const;
  // Counts and sums `value`; returns its bucket.
  std::size_t Record(double value);

  std::shared_ptr<const std::vector<double>> upper_bounds_;
  std::vector<std::atomic<std::uint64_t>> counts_;  // per bucket, not cumulative; last is +Inf
  std::vector<std::unique_ptr<base::SharedSlot<const Exemplar>>> exemplars_;
  std::atomic<double> sum_{0};
};

// Histograms by label values, all with the same buckets.
class HistogramVec final : public MetricVec<Histogram> {
 public:
  // `buckets`: strictly ascending upper bounds; a final +Inf may be given or left out. Fails
  // when they are not, when a name is invalid, or when a label is called "le".
  [[nodiscard]] static base::Result<std::shared_ptr<HistogramVec>> New(
      Opts opts, std::vector<double> buckets, std::vector<std::string> label_names);

 private:
  HistogramVec(std::shared_ptr<const Desc> desc,
               std::shared_ptr<const std::vector<double>> upper_bounds);
};

// `count` bounds: `start`, then each the previous one times `factor`, multiplied in double
// precision without rounding. Throws std::invalid_argument unless start > 0, factor > 1 and
// count >= 1.
std::vector<double> ExponentialBuckets(double start, double factor, int count);

}  // namespace lib::prometheus
