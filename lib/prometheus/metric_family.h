#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/prometheus/exemplar.h"
#include "lib/prometheus/labels.h"

namespace lib::prometheus {

// A snapshot of metric values as a gatherer hands them to the exposition.

struct CounterValue {
  double value = 0;
  std::shared_ptr<const Exemplar> exemplar;  // null when none was recorded
};

struct GaugeValue {
  double value = 0;
};

struct Bucket {
  double upper_bound = 0;
  std::uint64_t cumulative_count = 0;  // observations <= upper_bound
  std::shared_ptr<const Exemplar> exemplar;
};

struct HistogramValue {
  std::vector<Bucket> buckets;  // ascending bounds; the last one is +Inf and counts everything
  double sum = 0;
};

// Sum and count only: no quantiles.
struct SummaryValue {
  double sum = 0;
  std::uint64_t count = 0;
};

// The alternatives are in the order of MetricType.
using MetricValue = std::variant<CounterValue, GaugeValue, HistogramValue, SummaryValue>;

enum class MetricType { kCounter, kGauge, kHistogram, kSummary };

inline MetricType TypeOf(const MetricValue& value) {
  return static_cast<MetricType>(value.index());
}

// "counter", "gauge", "histogram" or "summary", as both exposition formats name the types.
inline std::string_view TypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kHistogram:
      return "histogram";
    case MetricType::kSummary:
      return "summary";
  }
  std::unreachable();
}

struct Metric {
  Labels labels;  // constant and variable labels together
  MetricValue value;
};

// The metrics of one name. All of them have the family's type and the same label names.
struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kGauge;
  std::vector<Metric> metrics;  // ordered by label values
};

}  // namespace lib::prometheus
