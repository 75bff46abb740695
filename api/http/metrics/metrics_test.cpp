#include "api/http/metrics/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/http/testing/recorder.h"

namespace api::http::metrics {
namespace {

namespace metrics_service = internal::services::metrics_service;

struct FixedProcess final : metrics_service::ProcessInfo {
  [[nodiscard]] base::Result<double> CpuTime() const override { return 2.0; }
  [[nodiscard]] base::Result<std::uint64_t> ResidentMemory() const override { return 7340032; }
  [[nodiscard]] base::Result<std::uint64_t> TotalMemory() const override { return 16777216000; }
};

struct Call {
  lib::http::Request request;
  lib::http::testing::ResponseRecorder recorder;
  lib::http::Context c{request, recorder, base::Context::Background()};
};

TEST(MetricsHandlerTest, AnswersTheMeasurementAndStops) {
  auto handler = NewHandler(metrics_service::NewService([] {
                              return base::Result<std::unique_ptr<metrics_service::ProcessInfo>>(
                                  std::make_unique<FixedProcess>());
                            }),
                            internal::service_tools::rest_service::NewRestService());
  Call call;
  handler->GetMetrics(call.c);
  EXPECT_EQ(call.recorder.status, 200);
  EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(call.recorder.body, R"({"cpu":0,"memory":0.04374999925494194})");
  EXPECT_TRUE(call.c.IsAborted());
}

TEST(MetricsHandlerTest, ProcessThatCannotBeFoundAnswersTheFallback) {
  auto handler =
      NewHandler(metrics_service::NewService(
                     []() -> base::Result<std::unique_ptr<metrics_service::ProcessInfo>> {
                       return base::Fail(base::Error::New("no /proc"));
                     }),
                 internal::service_tools::rest_service::NewRestService());
  Call call;
  handler->GetMetrics(call.c);
  EXPECT_EQ(call.recorder.status, 500);
  EXPECT_EQ(call.recorder.body,
            R"({"code":"internal server error","Title":"Internal server error",)"
            R"("Message":"unhandled server error","HttpCode":500,"SourceError":{},"Errors":null})");
  EXPECT_TRUE(call.c.IsAborted());
}

TEST(MetricsHandlerTest, AbsentServicesStopConstruction) {
  auto rest = internal::service_tools::rest_service::NewRestService();
  auto metrics = metrics_service::NewService();
  EXPECT_THROW(NewHandler(nullptr, rest), std::invalid_argument);
  EXPECT_THROW(NewHandler(metrics, nullptr), std::invalid_argument);
  try {
    NewHandler(nullptr, rest);
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), ::testing::EndsWith("is nil!"));
  }
}

}  // namespace
}  // namespace api::http::metrics
