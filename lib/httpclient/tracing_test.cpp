#include "lib/httpclient/tracing.h"

#include <gtest/gtest.h>

#include "base/io.h"
#include "lib/trace/span.h"
#include "lib/trace/trace_context_propagator.h"
#include "lib/trace/tracer.h"

namespace lib::httpclient {
namespace {

// Answers from memory and keeps what it was given.
class Recorder final : public Transport {
 public:
  [[nodiscard]] base::Result<Response> RoundTrip(Request& request) override {
    traceparent = std::string(request.headers.Get("traceparent"));
    span = lib::trace::SpanFromContext(request.ctx);
    if (fail) return base::Fail(base::Error::New("refused"));
    Response response;
    response.status_code = 404;
    response.body = std::make_unique<base::StringReader>("answer");
    return response;
  }
  bool fail = false;
  std::string traceparent;
  std::shared_ptr<lib::trace::Span> span;
};

TEST(TracingTransportTest, OneClientSpanPerRequestCarriedInTheHeaders) {
  lib::trace::SetTextMapPropagator(std::make_shared<lib::trace::TraceContextPropagator>());
  auto inner = std::make_shared<Recorder>();
  auto transport = NewTracingTransport(inner);
  auto [ctx, parent] = lib::trace::Tracer("test").Start(base::Context::Background(), "parent");

  Request request{.ctx = ctx, .method = "PUT", .url = "http://h/api/module/v1/discovery/x"};
  auto response = transport->RoundTrip(request);
  ASSERT_TRUE(response);
  const auto& span = inner->span;
  EXPECT_EQ(span->Name(), "HTTP PUT");
  EXPECT_EQ(span->Kind(), lib::trace::SpanKind::kClient);
  EXPECT_EQ(span->ParentSpanId(), parent->span_context().span_id());
  EXPECT_EQ(inner->traceparent, "00-" + parent->span_context().trace_id().Hex() + "-" +
                                    span->span_context().span_id().Hex() + "-01");
  EXPECT_EQ(std::get<std::int64_t>(span->GetAttributes().at("http.status_code")), 404);
  EXPECT_TRUE(span->IsRecording()) << "open until the body ends";
  EXPECT_EQ(base::ReadAll(*response->body).value_or(""), "answer");
  EXPECT_FALSE(span->IsRecording());

  inner->fail = true;
  Request failing{.ctx = ctx, .url = "http://h/"};
  EXPECT_FALSE(transport->RoundTrip(failing));
  EXPECT_EQ(inner->span->Name(), "HTTP GET");
  EXPECT_FALSE(inner->span->IsRecording());
  parent->End();
}

}  // namespace
}  // namespace lib::httpclient
