#pragma once

#include <string_view>

#include "lib/trace/propagation.h"

namespace lib::trace {

// The W3C Trace Context headers "traceparent" and "tracestate".
//
// Inject writes the current span of the context, when its span context is valid, as
// "00-<trace id>-<span id>-<flags>", and "tracestate" when the trace state is not empty.
// Extract makes a valid "traceparent" the remote parent of the context; an invalid one leaves the
// context as it was, so the next span starts a new trace. Valid is "version-traceid-parentid-flags"
// in lower-case hex, with neither id all zeros and a version other than "ff"; version "00" has
// exactly 55 characters, a later version may go on after a "-" in place of the 56th character
// (only the first four fields are read). Blanks around the value are ignored and only the sampled
// flag is kept. An invalid "tracestate" is dropped without affecting the parent.
class TraceContextPropagator final : public TextMapPropagator {
 public:
  static constexpr std::string_view kTraceParent = "traceparent";
  static constexpr std::string_view kTraceState = "tracestate";

  void Inject(const base::Context& ctx, TextMapCarrier& carrier) const override;
  base::Context Extract(const base::Context& ctx, const TextMapCarrier& carrier) const override;
  std::vector<std::string> Fields() const override;
};

}  // namespace lib::trace
