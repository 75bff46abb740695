#pragma once

// GET /api/v1/metrics: the service's own CPU and memory use in percent.

#include <memory>
#include <tuple>

#include "base/json_fields.h"
#include "internal/service-tools/rest-service/rest_service.h"
#include "internal/services/metrics-service/metrics_service.h"
#include "lib/http/context.h"

namespace api::http::metrics {

struct ResponseMetrics {
  double CPU = 0;
  double Memory = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Answers 200 with ResponseMetrics and stops the chain; a failed measurement goes to the REST
  // service's ResponseError.
  virtual void GetMetrics(lib::http::Context& c) = 0;
};

// Throws std::invalid_argument when either service is absent.
std::shared_ptr<Handler> NewHandler(
    std::shared_ptr<internal::services::metrics_service::Service> metrics_service,
    std::shared_ptr<internal::service_tools::rest_service::Service> rest_service);

}  // namespace api::http::metrics

namespace base {

template <>
struct JsonFields<api::http::metrics::ResponseMetrics> {
  using T = api::http::metrics::ResponseMetrics;
  static constexpr auto kFields = std::tuple{Field{"cpu", &T::CPU}, Field{"memory", &T::Memory}};
};

}  // namespace base
