#pragma once

#include <string_view>

#include "lib/trace/propagation.h"

namespace lib::trace {

// The W3C "baggage" header. Inject writes the context's baggage when it has members; Extract
// puts a valid header's baggage into the context and ignores an invalid one.
class BaggagePropagator final : public TextMapPropagator {
 public:
  static constexpr std::string_view kBaggage = "baggage";

  void Inject(const base::Context& ctx, TextMapCarrier& carrier) const override;
  base::Context Extract(const base::Context& ctx, const TextMapCarrier& carrier) const override;
  std::vector<std::string> Fields() const override;
};

}  // namespace lib::trace
