/*
 * Checks which trace a request's span joins and how the span is named. The fixture sends requests
 * through a Router in memory; its handlers store the span from the request's context in seen_,
 * which Serve returns for the checks. SetUp installs the process-wide propagator first, as the
 * middleware reads the caller's trace through it.
 */
#include "lib/http/tracing.h"

#include <gtest/gtest.h>

#include "lib/http/routing.h"
#include "lib/http/testing/recorder.h"
#include "lib/trace/baggage_propagator.h"
#include "lib/trace/span.h"
#include "lib/trace/trace_context_propagator.h"
#include "lib/trace/tracer.h"

namespace lib::http {
namespace {

using testing::ResponseRecorder;

class TracingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::trace::SetTextMapPropagator(std::make_shared<lib::trace::TraceContextPropagator>());
    router_.Use(TracingMiddleware("file-json"));
    router_.GET("/items/:id",
                {[this](Context& c) { seen_ = lib::trace::SpanFromContext(c.Ctx()); }});
    // An unmatched request never reaches the route's handler, so this step records its span.
    router_.Use([this](Context& c) { seen_ = lib::trace::SpanFromContext(c.Ctx()); });
  }

  std::shared_ptr<lib::trace::Span> Serve(std::string target, std::string traceparent = "") {
    Request request;
    request.method = "GET";
    EXPECT_TRUE(request.SetTarget(target));
    if (!traceparent.empty()) request.headers.Add("traceparent", traceparent);
    ResponseRecorder recorder;
    // The server's own span must not become the request's parent.
    auto [server_ctx, server_span] =
        lib::trace::Tracer("server").Start(base::Context::Background(), "Run");
    // Kept so that a test can tell a new trace from the server's own.
    server_trace_ = server_span->span_context().trace_id().Hex();
    Context c(request, recorder, server_ctx);
    // Cleared so that a span from an earlier call cannot pass for this one's.
    seen_.reset();
    router_.Serve(c);
    return seen_;
  }

  Router router_;
  std::shared_ptr<lib::trace::Span> seen_;
  std::string server_trace_;
};

TEST_F(TracingTest, ContinuesTheCallersTraceUnderTheRoutePattern) {
  // The second field is the caller's trace id, the third the span that becomes the parent.
  auto span = Serve("/items/7", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->span_context().trace_id().Hex(), "0af7651916cd43dd8448eb211c80319c");
  EXPECT_EQ(span->ParentSpanId().Hex(), "b7ad6b7169203331");
  EXPECT_EQ(span->Name(), "/items/:id");
  EXPECT_EQ(std::get<std::string>(span->GetAttributes().at("http.route")), "/items/:id");
  // The handler sets no status, so the recorder's initial 200 stands.
  EXPECT_EQ(std::get<std::int64_t>(span->GetAttributes().at("http.status_code")), 200);
}

TEST_F(TracingTest, UnmatchedRequestsStartANewTraceNamedAfterTheMethod) {
  // "00-bad" lacks the trace and span ids, so there is no caller's trace to continue.
  auto span = Serve("/nope", "00-bad");
  ASSERT_TRUE(span);
  EXPECT_TRUE(span->span_context().IsValid());
  EXPECT_NE(span->span_context().trace_id().Hex(), server_trace_);
  EXPECT_FALSE(span->ParentSpanId().IsValid());
  EXPECT_EQ(span->Name(), "HTTP GET route not found");
  EXPECT_FALSE(span->GetAttributes().contains("http.route"));
}

}  // namespace
}  // namespace lib::http
