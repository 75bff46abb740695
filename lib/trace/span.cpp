/*
 * Implements spans and their place in a context. A recording span guards its name, attributes and
 * end time with one mutex; End closes it for good, after which the setters do nothing. The context
 * functions store spans under a single private key, and a null pointer stored there hides an outer
 * span, so SpanFromContext falls back to a shared empty one.
 */
#include "lib/trace/span.h"

namespace lib::trace {
namespace {

const base::ContextKey<std::shared_ptr<Span>> kSpanKey("lib.trace.span");

}  // namespace

Span::Span(SpanContext context, std::string name, SpanKind kind, SpanId parent_span_id,
           Attributes attributes)
    : context_(std::move(context)),
      kind_(kind),
      parent_span_id_(parent_span_id),
      start_time_(Clock::now()),
      recording_(true),
      name_(std::move(name)),
      attributes_(std::move(attributes)) {}

void Span::SetName(std::string name) {
  std::lock_guard lock(mu_);
  // Tested under the mutex that End also holds, so no change can land once the span has ended.
  if (IsRecording()) name_ = std::move(name);
}

void Span::SetAttribute(std::string key, AttributeValue value) {
  std::lock_guard lock(mu_);
  if (IsRecording()) attributes_.insert_or_assign(std::move(key), std::move(value));
}

void Span::End() {
  // Read before locking so that waiting for the mutex does not lengthen the span.
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mu_);
  if (!IsRecording()) return;
  end_time_ = now;
  // Stored after end_time_, with release order to match the acquire load in IsRecording.
  recording_.store(false, std::memory_order_release);
}

std::string Span::Name() const {
  std::lock_guard lock(mu_);
  return name_;
}

Attributes Span::GetAttributes() const {
  std::lock_guard lock(mu_);
  return attributes_;
}

std::optional<Span::Clock::time_point> Span::EndTime() const {
  std::lock_guard lock(mu_);
  return end_time_;
}

base::Context ContextWithSpan(const base::Context& ctx, std::shared_ptr<Span> span) {
  return base::WithValue(ctx, kSpanKey, std::move(span));
}

std::shared_ptr<Span> SpanFromContext(const base::Context& ctx) {
  // Never destroyed: log calls may ask for it while the process exits.
  static const auto* const kEmpty =
      new std::shared_ptr<Span>(std::make_shared<Span>(SpanContext()));
  const std::shared_ptr<Span>* span = ctx.Value(kSpanKey);
  // Covers both a context without the key and one whose span was removed by ContextWithoutSpan.
  return span != nullptr && *span != nullptr ? *span : *kEmpty;
}

base::Context ContextWithoutSpan(const base::Context& ctx) { return ContextWithSpan(ctx, nullptr); }

base::Context ContextWithRemoteSpanContext(const base::Context& ctx, const SpanContext& remote) {
  // The context is rebuilt to force the remote flag to true, whatever `remote` says.
  return ContextWithSpan(
      ctx, std::make_shared<Span>(SpanContext(remote.trace_id(), remote.span_id(),
                                              remote.trace_flags(), remote.trace_state(), true)));
}

}  // namespace lib::trace
