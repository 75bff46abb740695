/*
 * Runs each request inside a server span: the caller's trace context is read from the request
 * headers through HeaderCarrier, the remaining handlers run under the new span, and the status
 * they leave is recorded before it ends.
 */
#include "lib/http/tracing.h"

#include <fmt/format.h>

#include "lib/trace/span.h"
#include "lib/trace/tracer.h"

namespace lib::http {

std::vector<std::string> HeaderCarrier::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [name, value] : headers_) keys.push_back(name);
  return keys;
}

HandlerFunc TracingMiddleware(std::string service_name) {
  // Made once when the middleware is built and shared by all its requests.
  auto tracer = std::make_shared<const lib::trace::Tracer>(
      lib::trace::GetTracerProvider()->GetTracer("lib/http " + service_name));
  return [tracer](Context& c) {
    Request& request = c.Req();
    HeaderCarrier carrier(request.headers);
    // A request continues its caller's trace, never the trace of the server it runs in.
    const base::Context parent = lib::trace::GetTextMapPropagator()->Extract(
        lib::trace::ContextWithoutSpan(c.Ctx()), carrier);

    const bool matched = !c.FullPath().empty();
    lib::trace::SpanStartOptions options;
    options.kind = lib::trace::SpanKind::kServer;
    if (matched) options.attributes.emplace("http.route", c.FullPath());
    auto [ctx, span] = tracer->Start(
        parent, matched ? c.FullPath() : fmt::format("HTTP {} route not found", request.method),
        std::move(options));
    // Must come before Next, or the handlers would not find the span in their context; the status
    // is final enough to read only afterwards.
    c.SetCtx(std::move(ctx));
    c.Next();
    if (span->IsRecording()) {
      span->SetAttribute("http.status_code", static_cast<std::int64_t>(c.Writer().Status()));
    }
    span->End();
  };
}

}  // namespace lib::http
