#pragma once

#include "base/context.h"

namespace tools::logging::hooks {

// Marks `ctx` so that records logged with it (or a context derived from it) are not shipped to
// RabbitMQ. Only this package can build the key, so no other value can be mistaken for the mark.
base::Context WithShippingDisabled(const base::Context& ctx);
bool ShippingDisabled(const base::Context& ctx);

}  // namespace tools::logging::hooks
