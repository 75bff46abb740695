#include "api/http/router.h"

#include "api/http/middlewares/middlewares.h"
#include "config/config.h"
#include "docs/browser.h"
#include "lib/http/recovery.h"
#include "lib/http/tracing.h"
#include "lib/log/line_writer.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/middleware/prometheus/metrics_factory.h"
#include "tools/middleware/system_log.h"

namespace api::http {

std::shared_ptr<lib::http::Router> NewRouter(const Deps& deps) {
  const auto metrics = tools::middleware::prometheus::NewMetricsFactory(
      {tools::middleware::prometheus::WithTraceIDExemplar(),
       tools::middleware::prometheus::WithServiceName(std::string(config::kServiceName))});
  auto router = std::make_shared<lib::http::Router>();
  router->Use(lib::http::TracingMiddleware(std::string(config::kServiceName)));
  router->Use(metrics.RequestSize());
  router->Use(metrics.RequestDuration());
  router->Use(metrics.ResponseSize());
  router->Use(metrics.RequestsTotal());
  router->Use(tools::middleware::SystemLog({tools::middleware::SystemLogger(),
                                            middlewares::formatter,
                                            {"/api/v1/metrics", "/api/health-check", "/metrics_v2"},
                                            config::Get().log.with_response}));
  // Failure reports go through the logger as it is now: one record per line at info level.
  auto reports = tools::logging::system_logger::Get().WriterLevel(lib::log::Level::kInfo);
  router->Use(lib::http::CustomRecoveryWithWriter(
      [reports](std::string_view report) { reports->Write(report); }, middlewares::Recovery));
  registerHandlers(*router, deps.HealthCheckHandler, deps.MetricsHandler);
  router->GET("/metrics_v2", {metrics.Metrics()});
  router->GET("/swagger/*any", {docs::NewBrowserHandler()});
  return router;
}

void registerHandlers(lib::http::Router& router,
                      std::shared_ptr<health_check::Interface> health_check,
                      std::shared_ptr<metrics::Handler> metrics) {
  router.GET("/api/health-check",
             {[health_check](lib::http::Context& c) { health_check->Check(c); }});
  auto v1 = router.NewGroup("/api/v1");
  v1.GET("/metrics", {[metrics](lib::http::Context& c) { metrics->GetMetrics(c); }});
}

}  // namespace api::http
