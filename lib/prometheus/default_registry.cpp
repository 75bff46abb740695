/*
 * Holds the process-wide registerer and gatherer, which start out as the same Registry and can be
 * replaced separately.
 */
#include "lib/prometheus/default_registry.h"

#include <stdexcept>

#include "base/shared_slot.h"
#include "lib/prometheus/registry.h"

namespace lib::prometheus {
namespace {

// Replacing one slot leaves the other on the Registry it had, so a caller who wants a matching
// pair must set both.
struct Defaults {
  explicit Defaults(const std::shared_ptr<Registry>& registry)
      : registerer(registry), gatherer(registry) {}
  base::SharedSlot<Registerer> registerer;
  base::SharedSlot<Gatherer> gatherer;
};

Defaults& TheDefaults() {
  // Built on the first call, by one thread only, so static initializers elsewhere can use the
  // defaults.
  static Defaults defaults(std::make_shared<Registry>());
  return defaults;
}

}  // namespace

std::shared_ptr<Registerer> DefaultRegisterer() { return TheDefaults().registerer.Load(); }

std::shared_ptr<Gatherer> DefaultGatherer() { return TheDefaults().gatherer.Load(); }

void SetDefaultRegisterer(std::shared_ptr<Registerer> registerer) {
  if (registerer == nullptr)
    throw std::invalid_argument("SetDefaultRegisterer: registerer is nil!");
  TheDefaults().registerer.Store(std::move(registerer));
}

void SetDefaultGatherer(std::shared_ptr<Gatherer> gatherer) {
  if (gatherer == nullptr) throw std::invalid_argument("SetDefaultGatherer: gatherer is nil!");
  TheDefaults().gatherer.Store(std::move(gatherer));
}

}  // namespace lib::prometheus
