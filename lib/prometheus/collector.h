#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "lib/prometheus/desc.h"
#include "lib/prometheus/metric_family.h"

namespace lib::prometheus {

// One metric as a collector reports it: its descriptor, the values of the descriptor's variable
// labels (in the order of their names) and the current value.
struct CollectedMetric {
  std::shared_ptr<const Desc> desc;
  std::vector<std::string> label_values;
  MetricValue value;
};

// Appends a metric to `out`, building it in place. (g++ 12 reports false maybe-uninitialized
// warnings when a MetricValue is moved into a new CollectedMetric.)
template <class Value>
void AppendMetric(std::vector<CollectedMetric>& out, std::shared_ptr<const Desc> desc, Value value,
                  std::vector<std::string> label_values = {}) {
  CollectedMetric& metric = out.emplace_back();
  metric.desc = std::move(desc);
  metric.label_values = std::move(label_values);
  metric.value = std::move(value);
}

// Anything that reports metrics to a registry.
class Collector {
 public:
  virtual ~Collector() = default;

  // The descriptors of every metric the collector may report; the same on every call, never
  // empty.
  virtual std::vector<std::shared_ptr<const Desc>> Describe() const = 0;

  // Appends the current metrics to `out`. Reports what it could not read as an error, after
  // appending everything else. Called from any thread, concurrently with updates.
  virtual base::Error Collect(std::vector<CollectedMetric>& out) const = 0;
};

}  // namespace lib::prometheus
