#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "lib/prometheus/collector.h"
#include "lib/prometheus/metric_family.h"

namespace lib::prometheus {

// Takes collectors in. Safe to use from any thread.
class Registerer {
 public:
  virtual ~Registerer() = default;

  // Fails, registering nothing, when a descriptor of `collector` is already registered (the
  // error is then kAlreadyRegistered) or disagrees with a registered descriptor of the same name
  // in help text or label names.
  virtual base::Error Register(std::shared_ptr<Collector> collector) = 0;
};

// Hands out the current metrics. Safe to use from any thread.
class Gatherer {
 public:
  virtual ~Gatherer() = default;

  // The metric families of every collector, sorted by name; families without metrics are left
  // out. Fails when a collector fails or reports metrics that contradict each other.
  [[nodiscard]] virtual base::Result<std::vector<MetricFamily>> Gather() const = 0;
};

// The error of registering a descriptor twice.
extern const base::Error kAlreadyRegistered;

}  // namespace lib::prometheus
