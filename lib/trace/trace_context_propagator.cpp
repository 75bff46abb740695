/*
 * Translates between the current span of a context and the two trace headers. Extract parses
 * "traceparent" first and looks at "tracestate" only if that succeeded, then stores a
 * non-recording remote span that Inject or a new child span can pick up. Inject reads whatever
 * span is current, so a context that was just extracted can be injected again unchanged in ids.
 */
#include "lib/trace/trace_context_propagator.h"

#include "lib/trace/span.h"

namespace lib::trace {
namespace {

// "00-" + 32 + "-" + 16 + "-" + 2
constexpr std::size_t kTraceParentSize = 55;

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<std::uint8_t> HexByte(std::string_view two_digits) {
  std::uint8_t byte;
  if (!ids_internal::ReadHex(two_digits, &byte, 1)) return std::nullopt;
  return byte;
}

std::optional<SpanContext> ParseTraceParent(std::string_view value) {
  value = TrimBlanks(value);
  // Must come first: the fixed offsets below all lie within 55 characters, so no later substr or
  // index can run past the end.
  if (value.size() < kTraceParentSize) return std::nullopt;

  const std::optional<std::uint8_t> version = HexByte(value.substr(0, 2));
  if (!version || *version == 0xff) return std::nullopt;
  if (*version == 0x00) {
    if (value.size() != kTraceParentSize) return std::nullopt;
  } else if (value.size() > kTraceParentSize && value[kTraceParentSize] != '-') {
    return std::nullopt;
  }
  // The dashes follow from the field widths: 2, then 3 + 32 = 35, then 36 + 16 = 52.
  if (value[2] != '-' || value[35] != '-' || value[52] != '-') return std::nullopt;

  const std::optional<TraceId> trace_id = TraceId::FromHex(value.substr(3, 32));
  const std::optional<SpanId> span_id = SpanId::FromHex(value.substr(36, 16));
  const std::optional<std::uint8_t> flags = HexByte(value.substr(53, 2));
  // FromHex accepts all-zero digits, so the ids need a separate validity check.
  if (!trace_id || !span_id || !flags || !trace_id->IsValid() || !span_id->IsValid()) {
    return std::nullopt;
  }
  // Flags 09 become 09 & 01 = 01. The trace state stays empty here; Extract fills it in.
  return SpanContext(*trace_id, *span_id, TraceFlags(*flags & TraceFlags::kSampled), TraceState(),
                     true);
}

}  // namespace

void TraceContextPropagator::Inject(const base::Context& ctx, TextMapCarrier& carrier) const {
  const std::shared_ptr<Span> span = SpanFromContext(ctx);
  const SpanContext& sc = span->span_context();
  // Without a current span, SpanFromContext returns one with zero ids, and nothing is written.
  if (!sc.IsValid()) return;
  carrier.Set(kTraceParent, "00-" + sc.trace_id().Hex() + "-" + sc.span_id().Hex() + "-" +
                                sc.trace_flags().Hex());
  if (!sc.trace_state().empty()) carrier.Set(kTraceState, sc.trace_state().Serialize());
}

base::Context TraceContextPropagator::Extract(const base::Context& ctx,
                                              const TextMapCarrier& carrier) const {
  const std::optional<SpanContext> parent = ParseTraceParent(carrier.Get(kTraceParent));
  if (!parent) return ctx;
  // A trace state that fails to parse becomes an empty one, so the parent is still used.
  TraceState state = TraceState::Parse(carrier.Get(kTraceState)).value_or(TraceState());
  return ContextWithRemoteSpanContext(
      ctx, SpanContext(parent->trace_id(), parent->span_id(), parent->trace_flags(),
                       std::move(state), true));
}

std::vector<std::string> TraceContextPropagator::Fields() const {
  return {std::string(kTraceParent), std::string(kTraceState)};
}

}  // namespace lib::trace
