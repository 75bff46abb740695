#pragma once

#include <string>
#include <string_view>

#include "lib/http/context.h"
#include "lib/http/headers.h"
#include "lib/trace/propagation.h"

namespace lib::http {

// Header fields as a carrier of trace context.
class HeaderCarrier final : public lib::trace::TextMapCarrier {
 public:
  explicit HeaderCarrier(Headers& headers) : headers_(headers) {}
  std::string Get(std::string_view key) const override { return std::string(headers_.Get(key)); }
  void Set(std::string_view key, std::string_view value) override {
    headers_.Set(key, std::string(value));
  }
  std::vector<std::string> Keys() const override;

 private:
  Headers& headers_;
};

// Starts one server span per request, continuing the caller's trace found in the request headers
// (through the process-wide propagator), or else a new trace (a span of the serving process in the
// request's context is not a parent). The span is named by the matched route's pattern, or
// "HTTP <method> route not found"; it carries "http.route" when a route matched, and the request's
// context carries the span for everything the request does.
HandlerFunc TracingMiddleware(std::string service_name);

}  // namespace lib::http
