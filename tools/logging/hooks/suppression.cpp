/*
 * Stores an empty marker in a context under a key private to this file; ShippingDisabled tests
 * only whether the marker is there.
 */
#include "tools/logging/hooks/suppression.h"

namespace tools::logging::hooks {
namespace {

struct Marker {};
const base::ContextKey<Marker> kLogsDisabled("log.context.logs.disable");

}  // namespace

base::Context WithShippingDisabled(const base::Context& ctx) {
  return base::WithValue(ctx, kLogsDisabled, Marker{});
}

bool ShippingDisabled(const base::Context& ctx) { return ctx.Value(kLogsDisabled) != nullptr; }

}  // namespace tools::logging::hooks
