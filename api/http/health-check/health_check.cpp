/*
 * Answers a health check with status 200, the program version and a success flag of 1; the handler
 * holds no state, so one instance can serve many requests.
 */
#include "api/http/health-check/health_check.h"

#include "config/version.h"

namespace api::http::health_check {
namespace {

class HealthCheckHandler final : public Interface {
 public:
  void Check(lib::http::Context& c) override {
    c.JSON(200,
           ResponseBody{.Version = std::string(config::ProgramVersionOrDefault()), .Success = 1});
  }
};

}  // namespace

std::shared_ptr<Interface> NewHandler() { return std::make_shared<HealthCheckHandler>(); }

}  // namespace api::http::health_check
