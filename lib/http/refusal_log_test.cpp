#include "lib/http/refusal_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/http/testing/server.h"

namespace lib::http {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;
using testing::LogLines;

Refusal From(std::string_view peer, std::string_view detail = "bad field") {
  return Refusal{.kind = kRefusedMalformed, .peer = peer, .detail = detail};
}

TEST(RefusalLogTest, LogsItsBudgetPerWindowAndHowManyItLeftOut) {
  LogLines log;
  {
    RefusalLog refusals(log.Hook(), 3, 1h);
    refusals.Report(From("10.0.0.1:1"));
    refusals.Report(Refusal{.kind = kRefusedBusy, .peer = "10.0.0.2:2", .detail = ""});
    refusals.Report(From("10.0.0.3:3"));
    for (int i = 0; i < 5; ++i) refusals.Report(From("10.0.0.9:9"));
    EXPECT_THAT(log.Matching("http: "),
                ElementsAre("http: refused a request from 10.0.0.1:1: 400 malformed request: "
                            "bad field",
                            "http: refused a request from 10.0.0.2:2: 503 all threads busy",
                            "http: refused a request from 10.0.0.3:3: 400 malformed request: "
                            "bad field"));
  }
  // The window has not ended; what it left out is said at the end all the same.
  EXPECT_THAT(log.Matching("more"),
              ElementsAre("http: refused 5 more requests without logging them (at most 3 "
                          "refusals are logged per 1h0m0s)"));
}

// No refusal comes after the burst: the count comes by itself once the window has ended, and the
// next window has its budget again.
TEST(RefusalLogTest, SumsUpABurstOnceItsWindowHasEnded) {
  LogLines log;
  RefusalLog refusals(log.Hook(), 1, 50ms);
  for (int i = 0; i < 4; ++i) refusals.Report(From("10.0.0.1:1"));
  // A slow machine may have started another window within the burst, with lines of its own.
  const auto all_told = [](const std::vector<std::string>& lines) {
    std::size_t told = 0;
    for (const std::string& line : lines) {
      std::smatch left_out;
      if (std::regex_search(line, left_out, std::regex("^http: refused (\\d+) more request"))) {
        told += std::stoul(left_out[1]);
      } else if (line.starts_with("http: refused a request from 10.0.0.1:1: ")) {
        ++told;
      }
    }
    return told == 4;
  };
  ASSERT_TRUE(log.WaitUntil(all_told));
  EXPECT_THAT(log.Matching("without logging"), Not(IsEmpty()));

  refusals.Report(From("10.0.0.2:2"));
  EXPECT_EQ(log.WaitFor("10.0.0.2:2"),
            "http: refused a request from 10.0.0.2:2: 400 malformed request: bad field");
}

TEST(RefusalLogTest, WithoutALogNothingHappens) {
  RefusalLog refusals(nullptr, 1, 1h);
  for (int i = 0; i < 3; ++i) refusals.Report(From("10.0.0.1:1"));
}

}  // namespace
}  // namespace lib::http
