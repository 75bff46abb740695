/*
 * Starts spans and keeps the process-wide provider. Start takes the parent from the given context,
 * derives the new span's ids, sampling and trace state from it, and returns a context that carries
 * the new span, which is where a nested Start finds its parent.
 */
#include "lib/trace/tracer.h"

#include <stdexcept>

#include "base/shared_slot.h"

namespace lib::trace {
namespace {

// Never destroyed: spans may be started on other threads while the process exits.
base::SharedSlot<const TracerProvider>& GlobalProvider() {
  static auto* const provider = new base::SharedSlot<const TracerProvider>(
      std::make_shared<const TracerProvider>(Resource::Default()));
  return *provider;
}

}  // namespace

std::pair<base::Context, std::shared_ptr<Span>> Tracer::Start(const base::Context& ctx,
                                                              std::string span_name,
                                                              SpanStartOptions options) const {
  // Held for the whole call, because `parent` refers into this span.
  const std::shared_ptr<Span> parent_span = SpanFromContext(ctx);
  const SpanContext& parent = parent_span->span_context();
  // Parent-based sampling over "always on": a new trace is sampled, a child follows its parent.
  const bool has_parent = parent.IsValid();
  const TraceId trace_id = has_parent ? parent.trace_id() : NewTraceId();
  // Only the sampled bit passes to the child; other bits of the parent's flags are dropped.
  const TraceFlags flags(has_parent ? parent.trace_flags().bits() & TraceFlags::kSampled
                                    : TraceFlags::kSampled);
  SpanContext context(trace_id, NewSpanId(), flags,
                      has_parent ? parent.trace_state() : TraceState(), false);

  std::shared_ptr<Span> span;
  if (flags.IsSampled()) {
    span = std::shared_ptr<Span>(new Span(std::move(context), std::move(span_name), options.kind,
                                          has_parent ? parent.span_id() : SpanId(),
                                          std::move(options.attributes)));
  } else {
    // The name, kind, attributes and parent id are not kept for an unsampled span. Its context is,
    // so its children inherit the trace id and the decision not to sample.
    span = std::make_shared<Span>(std::move(context));
  }
  return {ContextWithSpan(ctx, span), span};
}

std::shared_ptr<const TracerProvider> GetTracerProvider() { return GlobalProvider().Load(); }

void SetTracerProvider(std::shared_ptr<const TracerProvider> provider) {
  // Checked before the store, so a refused call leaves the current provider in place.
  if (provider == nullptr)
    throw std::invalid_argument("lib trace SetTracerProvider: provider is nil!");
  GlobalProvider().Store(std::move(provider));
}

}  // namespace lib::trace
