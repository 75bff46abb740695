#include "api/http/metrics/metrics.h"

#include <stdexcept>
#include <utility>

namespace api::http::metrics {
namespace {

class MetricsHandler final : public Handler {
 public:
  MetricsHandler(std::shared_ptr<internal::services::metrics_service::Service> metrics_service,
                 std::shared_ptr<internal::service_tools::rest_service::Service> rest_service)
      : metrics_service_(std::move(metrics_service)), rest_service_(std::move(rest_service)) {}

  void GetMetrics(lib::http::Context& c) override {
    auto stats = metrics_service_->DoStats(c.Ctx());
    if (!stats) {
      rest_service_->ResponseError(c, stats.error());
      return;
    }
    // Only the success path aborts here; on failure that is left to ResponseError.
    c.Abort();
    c.JSON(200, ResponseMetrics{.CPU = stats->Cpu, .Memory = stats->Memory});
  }

 private:
  const std::shared_ptr<internal::services::metrics_service::Service> metrics_service_;
  const std::shared_ptr<internal::service_tools::rest_service::Service> rest_service_;
};

}  // namespace

std::shared_ptr<Handler> NewHandler(
    std::shared_ptr<internal::services::metrics_service::Service> metrics_service,
    std::shared_ptr<internal::service_tools::rest_service::Service> rest_service) {
  if (!metrics_service) {
    throw std::invalid_argument("api http metrics NewHandler: metrics service is nil!");
  }
  if (!rest_service) {
    throw std::invalid_argument("api http metrics NewHandler: rest service is nil!");
  }
  return std::make_shared<MetricsHandler>(std::move(metrics_service), std::move(rest_service));
}

}  // namespace api::http::metrics
