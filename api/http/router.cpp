/*
 * Assembles the service's HTTP router. NewRouter installs the tracing, metrics, logging and
 * recovery middleware, then has registerHandlers map the API paths to methods of the handlers in
 * Deps, and last adds the metrics and documentation pages. Bound turns a handler object and one of
 * its methods into a route function that shares ownership of the object.
 */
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
  // The factory is a local, so the middleware and the page handler made from it must hold what
  // they need themselves once NewRouter returns.
  const auto metrics = tools::middleware::prometheus::NewMetricsFactory(
      {tools::middleware::prometheus::WithTraceIDExemplar(),
       tools::middleware::prometheus::WithServiceName(std::string(config::kServiceName)),
       tools::middleware::prometheus::WithCollectors(deps.Collectors)});
  auto router = std::make_shared<lib::http::Router>();
  router->Use(lib::http::TracingMiddleware(std::string(config::kServiceName)));
  router->Use(metrics.RequestSize());
  router->Use(metrics.RequestDuration());
  router->Use(metrics.ResponseSize());
  router->Use(metrics.RequestsTotal());
  // The listed paths are spelled out in full and must follow the routes below: "/api/v1/metrics"
  // is the v1 group's prefix plus "/metrics". The with_response setting is read here, while the
  // router is built.
  router->Use(tools::middleware::SystemLog({tools::middleware::SystemLogger(),
                                            middlewares::formatter,
                                            {"/api/v1/metrics", "/api/health-check", "/metrics_v2"},
                                            config::Get().log.with_response,
                                            middlewares::kCopiedResponseBodyBytes}));
  // Failure reports go through the logger as it is now: one record per line at info level.
  auto reports = tools::logging::system_logger::Get().WriterLevel(lib::log::Level::kInfo);
  // The lambda keeps its own copy of reports, because it is called long after this function has
  // returned.
  router->Use(lib::http::CustomRecoveryWithWriter(
      [reports](std::string_view report) { reports->Write(report); }, middlewares::Recovery));
  registerHandlers(*router, deps.HealthCheckHandler, deps.MetricsHandler, deps.ModuleApiHandler,
                   deps.ExportApiHandler);
  // Serves the factory's metrics; "/api/v1/metrics" goes to deps.MetricsHandler instead.
  router->GET("/metrics_v2", {metrics.Metrics()});
  router->GET("/swagger/*any", {docs::NewBrowserHandler()});
  return router;
}

namespace {

// A route handler that runs one operation of the shared handler `h`.
template <class H>
lib::http::HandlerFunc Bound(std::shared_ptr<H> h, void (H::*operation)(lib::http::Context&)) {
  // The closure holds a share of h, so the handler lives as long as its route. h must not be null:
  // it is dereferenced when a request arrives, not here. A virtual operation reaches the concrete
  // class's override.
  return [h = std::move(h), operation](lib::http::Context& c) { ((*h).*operation)(c); };
}

}  // namespace

void registerHandlers(lib::http::Router& router,
                      const std::shared_ptr<health_check::Interface>& health_check,
                      const std::shared_ptr<metrics::Handler>& metrics,
                      const std::shared_ptr<plugin_api::Handler>& module_api,
                      const std::shared_ptr<export_api::Handler>& export_api) {
  using plugin_api::Handler;
  router.GET("/api/health-check", {Bound(health_check, &health_check::Interface::Check)});
  auto v1 = router.NewGroup("/api/v1");
  v1.GET("/metrics", {Bound(metrics, &metrics::Handler::GetMetrics)});
  v1.GET("/info", {Bound(module_api, &Handler::Info)});
  v1.POST("/get-columns", {Bound(module_api, &Handler::GetColumns)});
  // The order matters: the first handler stores the bound request and sends the header, and
  // LoadData throws if nothing is stored.
  v1.POST("/load-data",
          {Bound(module_api, &Handler::LoadDataMiddleware), Bound(module_api, &Handler::LoadData)});
  v1.POST("/dataset-list", {Bound(module_api, &Handler::DatasetList)});
  v1.POST("/dataset-table", {Bound(module_api, &Handler::DatasetTable)});
  v1.POST("/get-rows", {Bound(module_api, &Handler::GetRows)});
  v1.POST("/get-dsn", {Bound(module_api, &Handler::GetDsn)});
  v1.POST("/aggregate", {Bound(module_api, &Handler::Aggregate)});
  v1.POST("/count-aggregate", {Bound(module_api, &Handler::CountAggregate)});
  v1.POST("/table-list", {Bound(module_api, &Handler::TableList)});
  v1.GET("/aggregate-func-implemented", {Bound(module_api, &Handler::AggregateFuncsImplemented)});
  v1.POST("/export", {Bound(export_api, &export_api::Handler::Export)});
  v1.POST("/archive", {Bound(export_api, &export_api::Handler::CreateArchive)});
  // Names after a colon are path parameters: "/api/v1/archive/7/sales/export" gives id "7" and
  // page_name "sales".
  v1.POST("/archive/:id/:page_name/export",
          {Bound(export_api, &export_api::Handler::ExportToArchive)});
  v1.POST("/archive/:id/download", {Bound(export_api, &export_api::Handler::DownloadArchive)});
  // The connection check has a prefix of its own; under v1 its path would become
  // "/api/v1/check-connection" and callers of "/api/module/v1/check-connection" would miss it.
  auto module_v1 = router.NewGroup("/api/module/v1");
  module_v1.POST("/check-connection", {Bound(module_api, &Handler::CheckConnection)});
}

}  // namespace api::http
