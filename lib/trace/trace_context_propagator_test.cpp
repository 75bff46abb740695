/*
 * Tests the propagator from the outside, by feeding headers to Extract and checking the resulting
 * span, the headers Inject writes for it, or both. Most checks are round trips, since injecting an
 * extracted context shows what the next service would receive. Some tests also start a child span
 * through Tracer, to show whether it joins the caller's trace or begins its own.
 */
#include "lib/trace/trace_context_propagator.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/trace/span.h"
#include "lib/trace/tracer.h"

namespace lib::trace {
namespace {

// 32 and 16 lower-case digits, matching the 16-byte trace id and the 8-byte span id.
constexpr char kTraceId[] = "0af7651916cd43dd8448eb211c80319c";
constexpr char kSpanId[] = "b7ad6b7169203331";
const std::string kValid = std::string("00-") + kTraceId + "-" + kSpanId + "-01";

// Wraps both directions so that a test can pass headers as a braced list and get back a context or
// a fresh carrier.
class TraceContextPropagatorTest : public ::testing::Test {
 protected:
  base::Context Extract(MapCarrier carrier) const {
    // Starts from the background context, so a span found afterwards can only come from the
    // headers.
    return propagator_.Extract(base::Context::Background(), carrier);
  }
  MapCarrier Inject(const base::Context& ctx) const {
    MapCarrier carrier;
    propagator_.Inject(ctx, carrier);
    return carrier;
  }

  TraceContextPropagator propagator_;
};

TEST_F(TraceContextPropagatorTest, ValidHeadersBecomeTheRemoteParentAndRoundTrip) {
  // The mixed-case names check that the lookup ignores case, as it must for HTTP headers.
  const base::Context ctx =
      Extract({{"Traceparent", kValid}, {"TraceState", "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE"}});
  const std::shared_ptr<Span> parent = SpanFromContext(ctx);
  const SpanContext& sc = parent->span_context();
  EXPECT_TRUE(sc.IsValid());
  EXPECT_TRUE(sc.IsRemote());
  EXPECT_TRUE(sc.IsSampled());
  // A remote parent only carries ids; its own process records it.
  EXPECT_FALSE(parent->IsRecording());
  EXPECT_EQ(sc.trace_id().Hex(), kTraceId);
  EXPECT_EQ(sc.span_id().Hex(), kSpanId);
  EXPECT_EQ(sc.trace_state().Get("congo"), "t61rcWkgMzE");

  const MapCarrier out = Inject(ctx);
  EXPECT_EQ(out.Get("traceparent"), kValid);
  EXPECT_EQ(out.Get("tracestate"), "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE");
  // Keys follow the map's order, not the order of the Set calls; "traceparent" sorts first because
  // "p" comes before "s". The spelling is lower case since Inject writes to a new carrier.
  EXPECT_EQ(out.Keys(), (std::vector<std::string>{"traceparent", "tracestate"}));
}

// What goes out for a child is what an outgoing request carries: the caller's trace, our span.
TEST_F(TraceContextPropagatorTest, ChildOfRemoteParentKeepsTraceAndTraceState) {
  const base::Context remote =
      Extract({{"traceparent", kValid}, {"tracestate", "rojo=00f067aa0ba902b7"}});
  // `ctx` carries the child as its current span, so injecting it sends the child's id in place of
  // the caller's.
  const auto [ctx, span] = Tracer("test").Start(remote, "child");
  const MapCarrier out = Inject(ctx);
  EXPECT_EQ(out.Get("traceparent"),
            std::string("00-") + kTraceId + "-" + span->span_context().span_id().Hex() + "-01");
  // Guards against the parent's id simply being passed through, which the comparison above would
  // not notice if the child had reused it.
  EXPECT_NE(span->span_context().span_id().Hex(), kSpanId);
  EXPECT_EQ(out.Get("tracestate"), "rojo=00f067aa0ba902b7");
}

TEST_F(TraceContextPropagatorTest, AcceptedForms) {
  struct Case {
    std::string traceparent;
    std::string injected;
  };
  const std::string ids = std::string(kTraceId) + "-" + kSpanId;
  // The injected version is 00 in each case, whatever version came in, because Inject writes only
  // that format.
  const Case cases[] = {
      {"00-" + ids + "-00", "00-" + ids + "-00"},      // not sampled
      {"00-" + ids + "-09", "00-" + ids + "-01"},      // unknown flags dropped
      {" \t00-" + ids + "-01 ", "00-" + ids + "-01"},  // blanks around
      {"01-" + ids + "-01", "00-" + ids + "-01"},      // later version
      {"cc-" + ids + "-01-what-the-future-holds", "00-" + ids + "-01"},
      {"fe-" + ids + "-00-", "00-" + ids + "-00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Inject(Extract({{"traceparent", c.traceparent}})).Get("traceparent"), c.injected)
        << c.traceparent;
  }
}

TEST_F(TraceContextPropagatorTest, InvalidTraceParentLeavesNoParent) {
  const std::string span = kSpanId;
  // Each entry breaks one rule of the parser where possible. Entries shorter than 55 characters
  // fail on length alone, the separator and digit cases keep the length at 55 to reach the later
  // checks, and the last two fail at the 56th character.
  const std::string invalid[] = {
      "",
      "00",
      "00-" + std::string(kTraceId) + "-" + span + "-01-",  // version 00 too long
      "00-" + std::string(kTraceId) + "-" + span + "-01-extra",
      "00-" + std::string(kTraceId) + "-" + span + "-1",             // short flags
      "00-" + std::string(kTraceId).substr(1) + "-" + span + "-01",  // short trace id
      "00-" + std::string(kTraceId) + "-" + span.substr(1) + "-01",  // short parent id
      "00-" + std::string(kTraceId) + "0-" + span + "-01",           // long trace id
      "00-0AF7651916CD43DD8448EB211C80319C-" + span + "-01",         // upper-case trace id
      "00-" + std::string(kTraceId) + "-B7AD6B7169203331-01",        // upper-case parent id
      "00-" + std::string(kTraceId) + "-" + span + "-0A",            // upper-case flags
      "0A-" + std::string(kTraceId) + "-" + span + "-01",            // upper-case version
      "ff-" + std::string(kTraceId) + "-" + span + "-01",            // forbidden version
      "0x-" + std::string(kTraceId) + "-" + span + "-01",            // not hex
      "00-" + std::string(kTraceId) + "-" + span + "-0g",
      "00-00000000000000000000000000000000-" + span + "-01",   // zero trace id
      "00-" + std::string(kTraceId) + "-0000000000000000-01",  // zero parent id
      "00_" + std::string(kTraceId) + "-" + span + "-01",      // separators
      "00-" + std::string(kTraceId) + "_" + span + "-01",
      "00-" + std::string(kTraceId) + "-" + span + "_01",
      "00 " + std::string(kTraceId) + " " + span + " 01",
      "cc-" + std::string(kTraceId) + "-" + span + "-01.future",  // later version, no "-"
      "cc-" + std::string(kTraceId) + "-" + span + "-01x",
  };
  for (const std::string& traceparent : invalid) {
    const base::Context ctx =
        Extract({{"traceparent", traceparent}, {"tracestate", "rojo=00f067aa0ba902b7"}});
    EXPECT_FALSE(SpanFromContext(ctx)->span_context().IsValid()) << traceparent;
    // No keys at all means that neither header was written, not just that the parent is missing.
    EXPECT_TRUE(Inject(ctx).Keys().empty()) << traceparent;
    // The next span starts a trace of its own.
    const auto [child_ctx, child] = Tracer("test").Start(ctx, "request");
    EXPECT_NE(child->span_context().trace_id().Hex(), kTraceId) << traceparent;
    // An all-zero parent id marks the child as the root of its trace.
    EXPECT_FALSE(child->ParentSpanId().IsValid()) << traceparent;
  }
}

TEST_F(TraceContextPropagatorTest, InvalidTraceStateIsDroppedButTheTraceContinues) {
  // Only the trace state is bad here, so the ids must survive while the second header disappears.
  const base::Context ctx = Extract({{"traceparent", kValid}, {"tracestate", "Bad Key=1"}});
  // The temporary pointer goes away at the end of this statement, but `ctx` still owns the span,
  // so the reference stays valid.
  const SpanContext& sc = SpanFromContext(ctx)->span_context();
  EXPECT_TRUE(sc.IsValid());
  EXPECT_TRUE(sc.trace_state().empty());
  const MapCarrier out = Inject(ctx);
  EXPECT_EQ(out.Get("traceparent"), kValid);
  EXPECT_EQ(out.Keys(), std::vector<std::string>{"traceparent"});
}

TEST_F(TraceContextPropagatorTest, NothingIsInjectedWithoutASpan) {
  // The background context has no span, so Inject sees the shared empty one with invalid ids and
  // returns early.
  EXPECT_TRUE(Inject(base::Context::Background()).Keys().empty());
}

}  // namespace
}  // namespace lib::trace
