/*
 * Checks how Tracer::Start derives a span from its context, what a span keeps once it has ended,
 * and that the process-wide provider can be replaced while other threads use it. The span tests
 * share one file-level tracer and build their parents through contexts. The replacement test
 * leaves its last provider installed, so a test that runs after it in the same process does not
 * see the default one.
 */
#include "lib/trace/tracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/trace/trace_context_propagator.h"

namespace lib::trace {
namespace {

const Tracer kTracer("test");

TEST(TracerTest, RootSpanStartsASampledTrace) {
  const auto [ctx, span] = kTracer.Start(base::Context::Background(), "Run",
                                         {SpanKind::kServer, {{"http.route", "/api"}}});
  const SpanContext& sc = span->span_context();
  EXPECT_TRUE(sc.IsValid());
  EXPECT_TRUE(sc.IsSampled());
  EXPECT_FALSE(sc.IsRemote());
  EXPECT_TRUE(span->IsRecording());
  // Start passes a default SpanId as the parent when the context has no valid one, which is what
  // marks a root.
  EXPECT_FALSE(span->ParentSpanId().IsValid());
  EXPECT_EQ(span->Name(), "Run");
  EXPECT_EQ(span->Kind(), SpanKind::kServer);
  EXPECT_EQ(span->GetAttributes(), (Attributes{{"http.route", "/api"}}));
  // Compares pointers: the context must carry the very span that was returned, not an equal copy.
  EXPECT_EQ(SpanFromContext(ctx), span);
}

TEST(TracerTest, ChildContinuesTheParentsTrace) {
  const auto [parent_ctx, parent] = kTracer.Start(base::Context::Background(), "parent");
  const auto [child_ctx, child] = kTracer.Start(parent_ctx, "child");
  EXPECT_EQ(child->span_context().trace_id(), parent->span_context().trace_id());
  EXPECT_NE(child->span_context().span_id(), parent->span_context().span_id());
  EXPECT_EQ(child->ParentSpanId(), parent->span_context().span_id());
  EXPECT_EQ(SpanFromContext(child_ctx), child);
  // Starting the child must leave the parent's context as it was, so that further children can be
  // started from it.
  EXPECT_EQ(SpanFromContext(parent_ctx), parent);

  // Two roots are two traces.
  const auto [other_ctx, other] = kTracer.Start(base::Context::Background(), "other");
  EXPECT_NE(other->span_context().trace_id(), parent->span_context().trace_id());
}

// Both rounds use the same valid remote ids and differ only in the sampled flag, so a difference
// in recording comes from that flag. In the unsampled round the child must still carry valid ids;
// otherwise the grandchild would find no parent and start a new, sampled trace.
TEST(TracerTest, ChildrenInheritTheRemoteParentsSampling) {
  for (const bool sampled : {true, false}) {
    const SpanContext remote(TraceId::FromHex("0af7651916cd43dd8448eb211c80319c").value(),
                             SpanId::FromHex("b7ad6b7169203331").value(),
                             TraceFlags(sampled ? TraceFlags::kSampled : 0), TraceState(), true);
    const base::Context ctx = ContextWithRemoteSpanContext(base::Context::Background(), remote);
    const auto [child_ctx, child] = kTracer.Start(ctx, "child");
    const auto [grandchild_ctx, grandchild] = kTracer.Start(child_ctx, "grandchild");
    // The child has a remote parent and the grandchild a local one, so the loop covers both ways
    // of inheriting.
    for (const auto& span : {child, grandchild}) {
      SCOPED_TRACE(sampled ? "sampled" : "not sampled");
      EXPECT_EQ(span->span_context().IsSampled(), sampled);
      EXPECT_EQ(span->IsRecording(), sampled);
      EXPECT_TRUE(span->span_context().IsValid());
      EXPECT_EQ(span->span_context().trace_id(), remote.trace_id());
      EXPECT_FALSE(span->span_context().IsRemote());
    }
    EXPECT_NE(grandchild->span_context().span_id(), child->span_context().span_id());
  }
}

TEST(TracerTest, EmptyContextHoldsASharedNonRecordingSpan) {
  const std::shared_ptr<Span> span = SpanFromContext(base::Context::Background());
  ASSERT_NE(span, nullptr);
  EXPECT_FALSE(span->IsRecording());
  EXPECT_FALSE(span->span_context().IsValid());
  EXPECT_EQ(span->span_context().trace_id().Hex(), std::string(32, '0'));
  EXPECT_EQ(span->span_context().span_id().Hex(), std::string(16, '0'));

  // Callers with an empty context get this same span, so what one of them writes must not show up
  // for the next.
  span->SetAttribute("k", "v");
  span->SetName("changed");
  span->End();
  const std::shared_ptr<Span> again = SpanFromContext(base::Context::Background());
  EXPECT_EQ(again, span);
  EXPECT_TRUE(again->GetAttributes().empty());
  EXPECT_EQ(again->Name(), "");
}

TEST(TracerTest, EndFreezesTheSpan) {
  const auto [ctx, span] = kTracer.Start(base::Context::Background(), "work");
  span->SetAttribute("text", "literal");  // a string, not a bool
  span->SetAttribute("count", 3);
  span->SetName("renamed");
  span->End();
  const auto end = span->EndTime();
  ASSERT_TRUE(end.has_value());
  // Not strictly greater, since two clock readings this close together may be equal.
  EXPECT_GE(*end, span->StartTime());
  EXPECT_FALSE(span->IsRecording());

  // Once the span has ended, writes are ignored and a second End keeps the first end time.
  span->SetAttribute("late", true);
  span->SetName("too late");
  span->End();
  EXPECT_EQ(span->EndTime(), end);
  EXPECT_EQ(span->Name(), "renamed");
  EXPECT_EQ(span->GetAttributes(),
            (Attributes{{"count", std::int64_t{3}}, {"text", std::string("literal")}}));
}

TEST(TracerProviderTest, RejectsANullProvider) {
  EXPECT_THROW(SetTracerProvider(nullptr), std::invalid_argument);
  // The refused null must not have replaced the provider that was there.
  EXPECT_NE(GetTracerProvider(), nullptr);
}

// Readers must always see a whole provider, old or new, while it is being replaced, and every
// thread must draw its own ids.
TEST(TracerProviderTest, ReplacementWhileOtherThreadsStartSpans) {
  constexpr int kThreads = 4;
  constexpr std::int64_t kReplacements = 200;
  std::atomic<int> running{0};
  // Each worker writes only the elements at its own index, so the two vectors need no lock. They
  // are read after the workers are joined.
  std::vector<std::string> first_ids(kThreads);
  std::vector<int> failures(kThreads, 0);
  // Declared after the data that the workers capture by reference, so it is destroyed first and
  // joins them, even when the ASSERT below returns early.
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // Keeping the pointer for the whole round keeps `attributes` valid if the provider is
        // replaced meanwhile.
        const std::shared_ptr<const TracerProvider> provider = GetTracerProvider();
        const auto [ctx, span] =
            provider->GetTracer("worker").Start(base::Context::Background(), "span");
        const Attributes& attributes = provider->resource().attributes();
        const auto it = attributes.find("generation");
        // A provider without "generation" is accepted, as the one in place before the first
        // replacement may have none. Where the attribute exists it must hold an integer.
        if (!span->IsRecording() ||
            (it != attributes.end() && !std::holds_alternative<std::int64_t>(it->second))) {
          ++failures[t];
        }
        span->End();
        // True in the first round only, so each worker raises `running` once, after it has
        // finished a whole span.
        if (first_ids[t].empty()) {
          first_ids[t] = span->span_context().trace_id().Hex();
          ++running;
        }
      }
    });
  }
  // Replace while every worker is known to be inside its loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline turns a worker that never gets going into a failed assertion instead of a hang.
  while (running.load() < kThreads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(running.load(), kThreads);
  for (std::int64_t g = 1; g <= kReplacements; ++g) {
    SetTracerProvider(
        std::make_shared<const TracerProvider>(Resource(Attributes{{"generation", g}})));
  }
  threads.clear();  // asks the workers to stop and joins them

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // The set drops duplicates, so the sizes match only if the four trace ids all differ.
  EXPECT_EQ(std::set<std::string>(first_ids.begin(), first_ids.end()).size(), first_ids.size());
  // The pointer outlives the temporary shared_ptr; it stays valid because the global slot still
  // owns that provider.
  const auto* generation =
      std::get_if<std::int64_t>(&GetTracerProvider()->resource().attributes().at("generation"));
  ASSERT_NE(generation, nullptr);
  EXPECT_EQ(*generation, kReplacements);
}

}  // namespace
}  // namespace lib::trace
