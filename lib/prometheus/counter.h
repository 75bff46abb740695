#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/shared_slot.h"
#include "lib/prometheus/exemplar.h"
#include "lib/prometheus/metric_vec.h"

namespace lib::prometheus {

// A value that only goes up. Updates are lock-free and may come from any thread.
class Counter {
 public:
  // A negative `delta` is a programming fault and throws std::invalid_argument.
  void Add(double delta);

  // Adds `delta` and keeps an exemplar of it (the latest one replaces the previous). When the
  // exemplar labels are invalid (see NewExemplar), `delta` is still added and the error returned.
  base::Error AddWithExemplar(double delta, Labels exemplar);

  CounterValue Value() const;

 private:
  std::atomic<double> value_{0};
  base::SharedSlot<const Exemplar> exemplar_{nullptr};
};

// Counters by label values.
class CounterVec final : public MetricVec<Counter> {
 public:
  // Fails when the name, a label name or a constant label value is invalid.
  [[nodiscard]] static base::Result<std::shared_ptr<CounterVec>> New(
      Opts opts, std::vector<std::string> label_names);

 private:
  explicit CounterVec(std::shared_ptr<const Desc> desc);
};

}  // namespace lib::prometheus
