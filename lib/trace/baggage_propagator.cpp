/*
 * Carries baggage between a context and a carrier, using Baggage for the header format.
 */
#include "lib/trace/baggage_propagator.h"

#include "lib/trace/baggage.h"

namespace lib::trace {

void BaggagePropagator::Inject(const base::Context& ctx, TextMapCarrier& carrier) const {
  const Baggage baggage = BaggageFromContext(ctx);
  if (!baggage.empty()) carrier.Set(kBaggage, baggage.Serialize());
}

base::Context BaggagePropagator::Extract(const base::Context& ctx,
                                         const TextMapCarrier& carrier) const {
  base::Result<Baggage> baggage = Baggage::Parse(carrier.Get(kBaggage));
  // Blank and invalid headers both return ctx unchanged, so baggage it already holds is kept.
  if (!baggage || baggage->empty()) return ctx;
  return ContextWithBaggage(ctx, std::move(*baggage));
}

std::vector<std::string> BaggagePropagator::Fields() const { return {std::string(kBaggage)}; }

}  // namespace lib::trace
