#include "api/http/health-check/health_check.h"

#include <gtest/gtest.h>

#include "config/version.h"
#include "lib/http/testing/recorder.h"

namespace api::http::health_check {
namespace {

TEST(HealthCheckTest, AnswersTheVersion) {
  struct Case {
    std::string version;
    std::string body;
  };
  for (const Case& c : {Case{"2.7.1", R"({"version":"2.7.1","success":1})"},
                        Case{"", R"({"version":"1.0.0","success":1})"}}) {
    config::SetProgramVersion(c.version);
    lib::http::Request request;
    lib::http::testing::ResponseRecorder recorder;
    lib::http::Context context(request, recorder, base::Context::Background());
    NewHandler()->Check(context);
    EXPECT_EQ(recorder.status, 200);
    EXPECT_EQ(recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(recorder.body, c.body);
  }
}

}  // namespace
}  // namespace api::http::health_check
