#include "api/http/export-api/rows_chan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <system_error>

#include "api/http/export-api/testing/handlers.h"
#include "base/json_fields.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::export_api {
namespace {

using ::testing::ElementsAre;
using ::testing::Le;

// "[0]\n[1]\n..." for `n` rows.
std::string Rows(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) body += "[" + std::to_string(i) + "]\n";
  return body;
}

class RowsChanTest : public ::testing::Test {
 protected:
  // Receives until the queue is closed; the rows as JSON.
  std::vector<std::string> Drain(RowsChan& rows) {
    std::vector<std::string> got;
    while (auto row = rows.Rows().Receive(guard_.first)) got.push_back(base::ToJson(*row));
    EXPECT_FALSE(guard_.first.Done()) << "the queue was never closed";
    return got;
  }

  // Ends waits that would otherwise never end, so that a task left running fails the test.
  const std::pair<base::Context, base::CancelFn> guard_ =
      base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  lib::http::Request request_;
};

TEST_F(RowsChanTest, RowsArriveInOrderAndTheQueueClosesAtTheEndOfTheBody) {
  testing::Body body("[0][1]\n[2] null [4,\"x\"]", 3);
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  auto rows = getRowsChan(base::Context::Background(), decoder).value();
  EXPECT_THAT(Drain(*rows), ElementsAre("[0]", "[1]", "[2]", "[]", R"([4,"x"])"));
  EXPECT_FALSE(rows->Finish());
  EXPECT_EQ(body.read, body.Size());
}

TEST_F(RowsChanTest, AMalformedRowEndsTheRowsWithTheDecodingError) {
  testing::Body body("[1][2][3,][4]");
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  auto rows = getRowsChan(base::Context::Background(), decoder).value();
  EXPECT_THAT(Drain(*rows), ElementsAre("[1]", "[2]"));
  EXPECT_EQ(rows->Finish().Text(),
            "plugin_api - getRowsChan Decode failed: value 3 of the body: syntax error");
}

// The writer gave up after one row: the task, waiting for room, stops without an error, and
// what it had not decoded stays unread.
TEST_F(RowsChanTest, FinishStopsTheTaskAndLeavesTheRestOfTheBodyUnread) {
  testing::Body body(Rows(400000), 1024);
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  auto rows = getRowsChan(base::Context::Background(), decoder).value();
  ASSERT_TRUE(rows->Rows().Receive(guard_.first));
  EXPECT_FALSE(rows->Finish());
  EXPECT_THAT(Drain(*rows).size(), Le(100000U));
  EXPECT_LT(body.read, body.Size() / 4);
}

// The client went away: the task ends by itself, without waiting for Finish, and reports it.
TEST_F(RowsChanTest, TheEndOfTheRequestEndsTheTask) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  testing::Body body(Rows(400000), 1024);
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  auto rows = getRowsChan(ctx, decoder).value();
  ASSERT_TRUE(rows->Rows().Receive(guard_.first));
  cancel();
  EXPECT_THAT(Drain(*rows).size(), Le(100000U));
  EXPECT_TRUE(rows->Finish().Is(base::kCanceled));
  EXPECT_LT(body.read, body.Size() / 4);
}

// A process that can start no more threads refuses the export with a 503 and reads nothing of it.
TEST_F(RowsChanTest, NoThreadForTheTaskIsA503) {
  testing::Body body(Rows(10));
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  auto rows =
      getRowsChan(base::Context::Background(), decoder, [](std::function<void()>) -> std::jthread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  ASSERT_FALSE(rows);
  const auto* refused = rows.error().As<tools::server_errors::ServiceError>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->HttpCode, 503);
  EXPECT_EQ(body.read, 0U);
}

}  // namespace
}  // namespace api::http::export_api
