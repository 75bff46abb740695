#pragma once

#include <memory>
#include <vector>

#include "api/http/export-api/export_api.h"
#include "api/http/health-check/health_check.h"
#include "api/http/metrics/metrics.h"
#include "api/http/plugin-api/plugin_api.h"
#include "lib/http/routing.h"
#include "lib/prometheus/collector.h"

namespace api::http {

// The handlers the route table needs; the container fills it.
struct Deps {
  std::shared_ptr<health_check::Interface> HealthCheckHandler = {};
  std::shared_ptr<metrics::Handler> MetricsHandler = {};
  std::shared_ptr<plugin_api::Handler> ModuleApiHandler = {};
  std::shared_ptr<export_api::Handler> ExportApiHandler = {};
  // Figures of the service's own for /metrics_v2, beside the HTTP and process metrics.
  std::vector<std::shared_ptr<lib::prometheus::Collector>> Collectors = {};
};

// The router with the global middleware (tracing, HTTP metrics, request log, recovery), the route
// table, the Prometheus exposition at /metrics_v2 and the API browser at /swagger/*any.
std::shared_ptr<lib::http::Router> NewRouter(const Deps& deps);

// The route table from /api/health-check on.
void registerHandlers(lib::http::Router& router,
                      const std::shared_ptr<health_check::Interface>& health_check,
                      const std::shared_ptr<metrics::Handler>& metrics,
                      const std::shared_ptr<plugin_api::Handler>& module_api,
                      const std::shared_ptr<export_api::Handler>& export_api);

}  // namespace api::http
