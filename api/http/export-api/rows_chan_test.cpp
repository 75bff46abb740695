#include "api/http/export-api/rows_chan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "api/http/export-api/testing/handlers.h"

namespace api::http::export_api {
namespace {

using ::testing::ElementsAre;

// "[0]\n[1]\n..." for `n` rows.
std::string Rows(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) body += "[" + std::to_string(i) + "]\n";
  return body;
}

// The rows left, as JSON arrays.
std::vector<std::string> Drain(RowsChan& rows) {
  std::vector<std::string> got;
  while (const auto* row = rows.Next()) got.push_back(testing::ArrayOf(*row));
  return got;
}

class RowsChanTest : public ::testing::Test {
 protected:
  lib::http::Request request_;
};

TEST_F(RowsChanTest, RowsArriveInOrderAndEndWithTheBody) {
  testing::Body body("[0][1]\n[2] null [4,\"x\"]", 3);
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  RowsChan rows = getRowsChan(base::Context::Background(), decoder);
  EXPECT_THAT(Drain(rows), ElementsAre("[0]", "[1]", "[2]", "[]", R"([4,"x"])"));
  EXPECT_FALSE(rows.Finish());
  EXPECT_EQ(body.read, body.Size());
}

TEST_F(RowsChanTest, AMalformedRowEndsTheRowsWithTheDecodingError) {
  testing::Body body("[1][2][3,][4]");
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  RowsChan rows = getRowsChan(base::Context::Background(), decoder);
  EXPECT_THAT(Drain(rows), ElementsAre("[1]", "[2]"));
  EXPECT_EQ(rows.Next(), nullptr);  // and stay ended
  EXPECT_EQ(rows.Finish().Text(),
            "plugin_api - getRowsChan Decode failed: value 3 of the body: syntax error");
}

// The writer gave up after one row: nothing more is decoded, and what it had not asked for stays
// unread.
TEST_F(RowsChanTest, FinishEndsTheRowsAndLeavesTheRestOfTheBodyUnread) {
  testing::Body body(Rows(400000), 1024);
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  RowsChan rows = getRowsChan(base::Context::Background(), decoder);
  ASSERT_NE(rows.Next(), nullptr);
  EXPECT_FALSE(rows.Finish());
  EXPECT_EQ(rows.Next(), nullptr);
  EXPECT_LT(body.read, body.Size() / 4);
}

// The client went away: the rows end at once, and say so.
TEST_F(RowsChanTest, TheEndOfTheRequestEndsTheRows) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  testing::Body body(Rows(400000), 1024);
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  RowsChan rows = getRowsChan(ctx, decoder);
  ASSERT_NE(rows.Next(), nullptr);
  cancel();
  EXPECT_EQ(rows.Next(), nullptr);
  EXPECT_TRUE(rows.Finish().Is(base::kCanceled));
  EXPECT_LT(body.read, body.Size() / 4);
}

// What decoding throws ends the rows with it as the error; it never reaches the writer.
TEST_F(RowsChanTest, AThrowWhileDecodingIsTheRowsError) {
  struct ThrowingBody final : base::Reader {
    [[nodiscard]] base::Result<std::size_t> Read(char*, std::size_t) override {
      throw std::bad_alloc();
    }
  } body;
  request_.SetBody(&body);
  RowDecoder decoder(request_);
  RowsChan rows = getRowsChan(base::Context::Background(), decoder);
  EXPECT_EQ(rows.Next(), nullptr);
  EXPECT_THAT(rows.Finish().Text(),
              ::testing::StartsWith("plugin_api - getRowsChan Decode failed: "));
}

}  // namespace
}  // namespace api::http::export_api
