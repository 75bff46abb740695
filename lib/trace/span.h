#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "lib/trace/attribute.h"
#include "lib/trace/span_context.h"

namespace lib::trace {

enum class SpanKind { kInternal, kServer, kClient, kProducer, kConsumer };

// One operation of a trace. A recording span (made by Tracer::Start for a sampled trace) keeps
// its name, attributes and times until End; a non-recording span only carries a span context
// and ignores every change. All operations are safe to call from any thread.
class Span {
 public:
  using Clock = std::chrono::system_clock;

  // A non-recording span around `context`: a remote parent, an unsampled span or no span at all.
  explicit Span(SpanContext context) : context_(std::move(context)) {}

  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  const SpanContext& span_context() const { return context_; }
  // True for a recording span until End is called.
  bool IsRecording() const { return recording_.load(std::memory_order_acquire); }

  void SetName(std::string name);
  void SetAttribute(std::string key, AttributeValue value);
  // Records the end time; only the first call counts.
  void End();

  // Snapshots of the recorded data; empty for a non-recording span.
  std::string Name() const;
  SpanKind Kind() const { return kind_; }
  const SpanId& ParentSpanId() const { return parent_span_id_; }
  Attributes GetAttributes() const;
  Clock::time_point StartTime() const { return start_time_; }
  std::optional<Clock::time_point> EndTime() const;

 private:
  friend class Tracer;

  // A recording span; only Tracer makes them.
  Span(SpanContext context, std::string name, SpanKind kind, SpanId parent_span_id,
       Attributes attributes);

  const SpanContext context_;
  const SpanKind kind_ = SpanKind::kInternal;
  const SpanId parent_span_id_;
  const Clock::time_point start_time_;
  std::atomic<bool> recording_{false};

  mutable std::mutex mu_;
  std::string name_;
  Attributes attributes_;
  std::optional<Clock::time_point> end_time_;
};

// A context that carries `span` as the current span.
base::Context ContextWithSpan(const base::Context& ctx, std::shared_ptr<Span> span);

// The current span of `ctx`. Never null: without one, a shared non-recording span whose span
// context is all zeros.
std::shared_ptr<Span> SpanFromContext(const base::Context& ctx);

// A context with no current span (spans started from it begin a new trace), keeping everything
// else of `ctx`.
base::Context ContextWithoutSpan(const base::Context& ctx);

// A context whose current span is a non-recording span around `remote` (marked remote), so that
// spans started from it continue the caller's trace.
base::Context ContextWithRemoteSpanContext(const base::Context& ctx, const SpanContext& remote);

}  // namespace lib::trace
