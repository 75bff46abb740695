// The request log and the recovery answer as the service assembles them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/http/middlewares/middlewares.h"
#include "lib/http/recovery.h"
#include "lib/http/routing.h"
#include "lib/http/testing/recorder.h"
#include "lib/log/testing/recording_logger.h"
#include "tools/middleware/system_log.h"

namespace api::http::middlewares {
namespace {

using tools::middleware::Logger;
using tools::middleware::SystemLog;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using CollectingLogger = lib::log::testing::RecordingLogger<Logger>;

class SystemLogTest : public ::testing::Test {
 protected:
  // The log is installed before the recovery and so wraps it: when a handler throws, the recovery
  // has already made the 500 answer by the time the line is written. Swapping the two Use calls
  // would change what the log sees of a failure.
  void Build(bool with_response) {
    logger_ = std::make_shared<CollectingLogger>();
    router_ = std::make_unique<lib::http::Router>();
    router_->Use(SystemLog({logger_,
                            formatter,
                            {"/api/v1/metrics", "/api/health-check", "/metrics_v2"},
                            with_response}));
    // Collects the recovery's reports apart from the log lines, so that a test can tell a reported
    // failure from a merely logged one.
    router_->Use(lib::http::CustomRecoveryWithWriter(
        [this](std::string_view report) { reports_.emplace_back(report); }, Recovery));
    router_->GET("/api/health-check", {[](lib::http::Context& c) { c.JSONText(200, "{}"); }});
    router_->POST("/api/v1/get-columns", {[](lib::http::Context& c) {
                    c.JSONText(400, R"({"code":"bad request","a":"<&>"})");
                  }});
    router_->GET("/boom",
                 {[](lib::http::Context&) -> void { throw std::runtime_error("nil map"); }});
    // Throws the same type as /boom; only the text differs, and that alone makes the recovery
    // treat it as a lost connection.
    router_->GET("/gone", {[](lib::http::Context&) -> void {
                   throw std::runtime_error("write tcp 1->2: write: Broken pipe");
                 }});
  }

  lib::http::testing::ResponseRecorder Serve(std::string method, std::string target,
                                             bool fail_writes = false) {
    lib::http::Request request;
    request.method = std::move(method);
    EXPECT_TRUE(request.SetTarget(target));
    lib::http::testing::ResponseRecorder recorder;
    if (fail_writes) recorder.fail_writes = base::Error::New("write: connection reset");
    lib::http::Context c(request, recorder, base::Context::Background());
    router_->Serve(c);
    return recorder;
  }

  std::shared_ptr<CollectingLogger> logger_;
  std::unique_ptr<lib::http::Router> router_;
  std::vector<std::string> reports_;
};

TEST_F(SystemLogTest, OneLinePerRequestExceptSkipPaths) {
  Build(false);
  Serve("GET", "/api/health-check");
  Serve("GET", "/api/health-check?x=1");
  Serve("GET", "/nope");
  Serve("POST", "/api/v1/get-columns?a=1");
  EXPECT_THAT(logger_->LevelLines(),
              ElementsAre("info: incoming request | StatusCode=404 | Method=GET | Path=/nope",
                          "info: incoming request | StatusCode=400 | Method=POST | "
                          "Path=/api/v1/get-columns?a=1"));
}

TEST_F(SystemLogTest, ResponseBodyIsCopiedOnlyWhenAskedFor) {
  Build(true);
  const auto recorder = Serve("POST", "/api/v1/get-columns");
  EXPECT_EQ(recorder.body, R"({"code":"bad request","a":"<&>"})");
  EXPECT_THAT(
      logger_->LevelLines(),
      ElementsAre("info: incoming request | StatusCode=400 | Method=POST | "
                  R"(Path=/api/v1/get-columns | ResponseBody={"code":"bad request","a":"<&>"})"));
}

TEST_F(SystemLogTest, FailedAnswerWriteMakesAnErrorLine) {
  Build(true);
  Serve("POST", "/api/v1/get-columns", true);
  ASSERT_EQ(logger_->LevelLines().size(), 1u);
  EXPECT_EQ(logger_->LevelLines()[0],
            "error: incoming request | StatusCode=400 | Method=POST | Path=/api/v1/get-columns | "
            "Error=Error #01: tools module BodyWriter Write Write failed: write: connection reset\n"
            " | ResponseBody={\"code\":\"bad request\",\"a\":\"<&>\"}");
}

TEST_F(SystemLogTest, HandlerFailureAnswers500AndIsReported) {
  Build(false);
  const auto recorder = Serve("GET", "/boom");
  EXPECT_EQ(recorder.status, 500);
  EXPECT_EQ(recorder.body, R"({"Message":"internal server error"})");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_THAT(reports_[0], HasSubstr("panic recovered:\nGET /boom\nnil map\n"));
  EXPECT_THAT(logger_->LevelLines(),
              ElementsAre("info: incoming request | StatusCode=500 | Method=GET | Path=/boom"));
}

TEST_F(SystemLogTest, BrokenConnectionIsRecordedSilently) {
  Build(false);
  const auto recorder = Serve("GET", "/gone");
  EXPECT_TRUE(recorder.body.empty());
  EXPECT_TRUE(reports_.empty());
  ASSERT_EQ(logger_->LevelLines().size(), 1u);
  EXPECT_THAT(logger_->LevelLines()[0],
              HasSubstr("error: incoming request | StatusCode=200 | Method=GET | "
                        "Path=/gone | Error=Error #01: write tcp"));
}

TEST(FormatterTest, LongResponseBodiesAreCutSayingHowMuch) {
  const std::string head =
      "incoming request | StatusCode=200 | Method=GET | Path=/x | ResponseBody=";
  const std::size_t limit = kLoggedResponseBodyBytes;
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    std::string body;
    std::string logged;
    std::size_t size = 0;  // of the whole body when the copy holds only its first bytes
  };
  const Case cases[] = {
      {std::string(limit, 'a'), std::string(limit, 'a')},
      {std::string(limit + 1, 'a'), std::string(limit, 'a') + "... (1 bytes cut)"},
      {std::string(limit + 70000, 'a'), std::string(limit, 'a') + "... (70000 bytes cut)"},
      // A cut inside a character moves back to its first byte.
      {std::string(limit - 1, 'a') + euro + "b", std::string(limit - 1, 'a') + "... (4 bytes cut)"},
      // The copy kept only the first bytes of a streamed answer.
      {std::string(kCopiedResponseBodyBytes, 'a'),
       std::string(limit, 'a') + "... (1000000 bytes cut)", limit + 1000000},
  };
  for (const Case& c : cases) {
    tools::middleware::LogParams params;
    params.StatusCode = 200;
    params.Method = "GET";
    params.Path = "/x";
    params.ResponseBody = c.body;
    params.ResponseBodyBytes = c.size;
    EXPECT_EQ(formatter(params), head + c.logged) << c.body.size();
  }
}

}  // namespace
}  // namespace api::http::middlewares
