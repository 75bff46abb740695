#pragma once

#include "lib/trace/ids.h"
#include "lib/trace/trace_state.h"

namespace lib::trace {

// The part of a span that crosses process boundaries. The default value is the empty context:
// all-zero ids, not sampled.
class SpanContext {
 public:
  SpanContext() = default;
  SpanContext(TraceId trace_id, SpanId span_id, TraceFlags flags, TraceState state, bool remote)
      : trace_id_(trace_id),
        span_id_(span_id),
        flags_(flags),
        state_(std::move(state)),
        remote_(remote) {}

  const TraceId& trace_id() const { return trace_id_; }
  const SpanId& span_id() const { return span_id_; }
  TraceFlags trace_flags() const { return flags_; }
  const TraceState& trace_state() const { return state_; }
  // True when the context was received from another process.
  bool IsRemote() const { return remote_; }

  bool IsValid() const { return trace_id_.IsValid() && span_id_.IsValid(); }
  bool IsSampled() const { return flags_.IsSampled(); }

  friend bool operator==(const SpanContext&, const SpanContext&) = default;

 private:
  TraceId trace_id_;
  SpanId span_id_;
  TraceFlags flags_;
  TraceState state_;
  bool remote_ = false;
};

}  // namespace lib::trace
