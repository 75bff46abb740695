#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/error.h"
#include "lib/prometheus/labels.h"

namespace lib::prometheus {

// A reference from a metric to data outside it (typically a trace): a label set, the observed
// value and when it was observed.
struct Exemplar {
  Labels labels;
  double value = 0;
  std::chrono::system_clock::time_point timestamp;
};

// The most code points the names and values of an exemplar's labels may hold together.
inline constexpr std::size_t kMaxExemplarRunes = 128;

// An exemplar observed now. Fails when a label name or value is invalid or the labels exceed
// kMaxExemplarRunes.
[[nodiscard]] base::Result<std::shared_ptr<const Exemplar>> NewExemplar(Labels labels,
                                                                        double value);

}  // namespace lib::prometheus
