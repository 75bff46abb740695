#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/prometheus/collector.h"

namespace lib::prometheus {

// A metric without labels whose value is read from `value` at every collection, for figures
// that something else already keeps (a budget's bytes in use, a pool's busy threads).
struct FuncMetric {
  enum class Kind { kGauge, kCounter };

  std::string name;
  std::string help;
  Kind kind = Kind::kGauge;
  // Called at every collection, from any thread and possibly from several at once; must not
  // throw. A counter's value must never go down and never be negative or NaN.
  std::function<double()> value;
};

// A collector of `metrics`. A counter's name is taken as given, as CounterVec takes it: the text
// format shows it so, and OpenMetrics names the sample with "_total" whether or not the name
// ends in it. No metrics, an invalid or repeated name or an empty function is a programming
// fault and throws std::invalid_argument. A counter that reads negative or NaN is left out and
// reported as the collection's error.
std::shared_ptr<Collector> NewFuncCollector(std::vector<FuncMetric> metrics);

}  // namespace lib::prometheus
