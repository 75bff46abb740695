#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/prometheus/metric_vec.h"

namespace lib::prometheus {

// Sums and counts observations; it keeps no quantiles and no exemplars. Updates are lock-free
// and may come from any thread.
class Summary {
 public:
  void Observe(double value);
  SummaryValue Value() const;

 private:
  std::atomic<double> sum_{0};
  std::atomic<std::uint64_t> count_{0};
};

// Summaries by label values.
class SummaryVec final : public MetricVec<Summary> {
 public:
  // Fails when a name or a constant label value is invalid, or when a label is called
  // "quantile".
  [[nodiscard]] static base::Result<std::shared_ptr<SummaryVec>> New(
      Opts opts, std::vector<std::string> label_names);

 private:
  explicit SummaryVec(std::shared_ptr<const Desc> desc);
};

}  // namespace lib::prometheus
