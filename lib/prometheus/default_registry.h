#pragma once

#include <memory>

#include "lib/prometheus/registerer.h"

namespace lib::prometheus {

// The process-wide default registerer and gatherer. Both start as one empty Registry; a
// component that owns the process's metrics makes its own the default. Safe to read and
// replace from any thread; passing null throws std::invalid_argument.
std::shared_ptr<Registerer> DefaultRegisterer();
std::shared_ptr<Gatherer> DefaultGatherer();
void SetDefaultRegisterer(std::shared_ptr<Registerer> registerer);
void SetDefaultGatherer(std::shared_ptr<Gatherer> gatherer);

}  // namespace lib::prometheus
