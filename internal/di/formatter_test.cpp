#include "internal/di/formatter.h"

#include <gtest/gtest.h>

namespace internal::di {
namespace {

using namespace std::chrono_literals;

TEST(FormatterTest, ClientRequestLine) {
  struct Case {
    tools::remote::LogParams params;
    std::string line;
  };
  const Case cases[] = {
      {{.URL = "http://d/api/v1/discovery/file-storage",
        .Method = "GET",
        .Status = "200 OK",
        .Duration = 12500us},
       "client request | Duration=12.5ms | Status=200 OK | Method=GET | "
       "URL=http://d/api/v1/discovery/file-storage"},
      {{.RemoteAddr = "10.0.0.1:80",
        .URL = "http://d/x",
        .Method = "PUT",
        .Status = "404 Not Found",
        .Response = "{\"a\":1}",
        .Duration = 2min + 3500ms},
       "client request | Duration=2m3.5s | Status=404 Not Found | Method=PUT | URL=http://d/x | "
       "ResponseBody={\"a\":1} | RemoteAddr=10.0.0.1:80"},
      {{.Method = "GET"}, "client request | Duration=0s | Status= | Method=GET | URL="},
  };
  for (const Case& c : cases) EXPECT_EQ(formatter(c.params), c.line);
}

TEST(FormatterTest, OwnHeartbeatIsAmongTheFourteenSkippedPaths) {
  const auto paths = HeartbeatPaths();
  EXPECT_EQ(paths.size(), 14u);
  EXPECT_EQ(paths.front(), "/api/module/v1/discovery/file-json");
}

}  // namespace
}  // namespace internal::di
