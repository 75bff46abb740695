#include "lib/httpclient/tracing.h"

#include <utility>

#include "lib/http/tracing.h"
#include "lib/trace/span.h"
#include "lib/trace/tracer.h"

namespace lib::httpclient {
namespace {

// Ends the exchange's span when the body ends.
class SpanEndingBody final : public base::ReadCloser {
 public:
  SpanEndingBody(std::unique_ptr<base::ReadCloser> inner, std::shared_ptr<lib::trace::Span> span)
      : inner_(std::move(inner)), span_(std::move(span)) {}
  ~SpanEndingBody() override { span_->End(); }

  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    auto n = inner_->Read(buffer, size);
    if (!n || *n == 0) span_->End();
    return n;
  }
  base::Error Close() override {
    base::Error err = inner_->Close();
    span_->End();
    return err;
  }

 private:
  std::unique_ptr<base::ReadCloser> inner_;
  std::shared_ptr<lib::trace::Span> span_;
};

class TracingTransport final : public Transport {
 public:
  explicit TracingTransport(std::shared_ptr<Transport> inner)
      : inner_(std::move(inner)),
        tracer_(lib::trace::GetTracerProvider()->GetTracer("lib/httpclient")) {}

  [[nodiscard]] base::Result<Response> RoundTrip(Request& request) override {
    lib::trace::SpanStartOptions options;
    options.kind = lib::trace::SpanKind::kClient;
    options.attributes = {{"http.method", request.method}, {"http.url", request.url}};
    auto [ctx, span] = tracer_.Start(request.ctx, "HTTP " + request.method, std::move(options));
    lib::http::HeaderCarrier carrier(request.headers);
    lib::trace::GetTextMapPropagator()->Inject(ctx, carrier);
    request.ctx = ctx;
    auto response = inner_->RoundTrip(request);
    if (!response) {
      span->End();
      return response;
    }
    span->SetAttribute("http.status_code", static_cast<std::int64_t>(response->status_code));
    response->body = std::make_unique<SpanEndingBody>(std::move(response->body), std::move(span));
    return response;
  }

 private:
  const std::shared_ptr<Transport> inner_;
  const lib::trace::Tracer tracer_;
};

}  // namespace

std::shared_ptr<Transport> NewTracingTransport(std::shared_ptr<Transport> inner) {
  return std::make_shared<TracingTransport>(std::move(inner));
}

}  // namespace lib::httpclient
