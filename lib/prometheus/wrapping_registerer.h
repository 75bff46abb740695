#pragma once

#include <memory>

#include "lib/prometheus/labels.h"
#include "lib/prometheus/registerer.h"

namespace lib::prometheus {

// A registerer that adds `labels` as constant labels to every metric of every collector
// registered through it, then registers the collector with `inner`. Registration fails when a
// collector's metric already has one of these label names.
std::shared_ptr<Registerer> WrapRegistererWith(Labels labels, std::shared_ptr<Registerer> inner);

}  // namespace lib::prometheus
