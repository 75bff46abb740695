// The W3C trace-context and baggage parsers: the three header values come from the input,
// separated by NUL bytes (traceparent, tracestate, baggage). What a propagator accepts must come
// out again unchanged through Inject and be accepted again.

#include <cctype>
#include <string>

#include "fuzz/fuzz_input.h"
#include "lib/trace/baggage.h"
#include "lib/trace/baggage_propagator.h"
#include "lib/trace/span.h"
#include "lib/trace/trace_context_propagator.h"
#include "lib/trace/trace_state.h"

namespace {

using lib::trace::Baggage;
using lib::trace::TraceState;

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

void CheckTraceParent(std::string_view traceparent, std::string_view tracestate) {
  const lib::trace::TraceContextPropagator propagator;
  const lib::trace::MapCarrier in{{"traceparent", std::string(traceparent)},
                                  {"tracestate", std::string(tracestate)}};
  const base::Context background = base::Context::Background();
  const base::Context extracted = propagator.Extract(background, in);
  const lib::trace::SpanContext& sc = lib::trace::SpanFromContext(extracted)->span_context();
  if (!sc.IsValid()) return;

  // Accepted: lower-case hex ids at their places, written back with version 00 and only the
  // sampled flag.
  const std::string_view value = TrimBlanks(traceparent);
  FUZZ_CHECK(value.size() >= 55);
  lib::trace::MapCarrier out;
  propagator.Inject(extracted, out);
  const std::string written = out.Get("traceparent");
  FUZZ_CHECK(written.size() == 55);
  FUZZ_CHECK(written.substr(0, 3) == "00-");
  FUZZ_CHECK(written.substr(3, 50) == value.substr(3, 50));
  const std::string flags = written.substr(53);
  FUZZ_CHECK(flags == "00" || flags == "01");
  FUZZ_CHECK(out.Get("tracestate") == sc.trace_state().Serialize());

  const base::Context again = propagator.Extract(background, out);
  FUZZ_CHECK(lib::trace::SpanFromContext(again)->span_context() == sc);
}

void CheckTraceState(std::string_view header) {
  const base::Result<TraceState> state = TraceState::Parse(header);
  if (!state) return;
  FUZZ_CHECK(state->members().size() <= TraceState::kMaxMembers);
  const base::Result<TraceState> again = TraceState::Parse(state->Serialize());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *state);
}

void CheckBaggage(std::string_view header) {
  const base::Result<Baggage> baggage = Baggage::Parse(header);
  if (!baggage) return;
  FUZZ_CHECK(baggage->members().size() <= Baggage::kMaxMembers);
  for (const Baggage::Member& member : baggage->members()) {
    FUZZ_CHECK(baggage->Get(member.key) == &member);
  }

  // Percent-encoding can make the text longer than the limits; within them it reads back equal.
  const std::string serialized = baggage->Serialize();
  bool within_limits = serialized.size() <= Baggage::kMaxBytes;
  for (std::string_view member : fuzz::Split(serialized, ',')) {
    within_limits = within_limits && member.size() <= Baggage::kMaxMemberBytes;
  }
  const base::Result<Baggage> again = Baggage::Parse(serialized);
  if (!within_limits) return;
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->members() == baggage->members());

  // The propagator puts exactly this baggage into the context and writes it back the same way.
  const lib::trace::BaggagePropagator propagator;
  const lib::trace::MapCarrier in{{"baggage", std::string(header)}};
  const base::Context ctx = propagator.Extract(base::Context::Background(), in);
  FUZZ_CHECK(lib::trace::BaggageFromContext(ctx).members() == baggage->members());
  lib::trace::MapCarrier out;
  propagator.Inject(ctx, out);
  FUZZ_CHECK(out.Get("baggage") == serialized);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::Split(fuzz::AsText(data, size), '\0', 3);
  const std::string_view traceparent = parts[0];
  const std::string_view tracestate = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view baggage = parts.size() > 2 ? parts[2] : std::string_view();
  CheckTraceParent(traceparent, tracestate);
  CheckTraceState(tracestate);
  CheckBaggage(baggage);
  return 0;
}
