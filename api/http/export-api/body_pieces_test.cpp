#include "api/http/export-api/body_pieces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/http/export-api/testing/handlers.h"

namespace api::http::export_api {
namespace {

using ::testing::ElementsAreArray;

// A piece as text with its marks: "<" after a line feed, ">" ending one, "$" the last.
std::string Shown(const char* bytes, const BodyPiece& piece) {
  return std::string(piece.starts_line ? "<" : "") + std::string(bytes, piece.size) +
         (piece.ends_line ? ">" : "") + (piece.last ? "$" : "");
}

// The pieces of `body` read `pieces` times with room for `capacity` bytes, then what is left read
// in order.
std::vector<std::string> Pieces(std::string body, std::size_t capacity, int pieces,
                                std::size_t read_size = 0) {
  testing::Body source(std::move(body), read_size);
  lib::http::Request request;
  request.SetBody(&source);
  BodyPieces reader(request);
  std::vector<std::string> shown;
  std::string buffer(capacity, '\0');
  for (int i = 0; i < pieces && reader.More(); ++i) {
    const BodyPiece piece = reader.ReadPiece(base::Context::Background(), buffer.data(), capacity);
    shown.push_back(Shown(buffer.data(), piece));
  }
  std::string rest;
  for (;;) {
    char chunk[3];
    auto n = reader.Read(chunk, sizeof chunk);
    if (!n) {
      rest += "!" + n.error().Text();
      break;
    }
    if (*n == 0) break;
    rest.append(chunk, *n);
  }
  shown.push_back("rest " + rest);
  return shown;
}

TEST(BodyPiecesTest, PiecesEndAfterTheirLastLineFeed) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t capacity;
    int pieces;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"cut after the last line feed, the rest carried",
       "[1]\n[2]\n[3]\n[44]\n",
       10,
       3,
       {"[1]\n[2]\n>", "<[3]\n[44]\n>$", "rest "}},
      {"cut again where the carry and more fill a piece",
       "[1]\n[2]\n[3]\n[44]\n[5]\n",
       10,
       2,
       {"[1]\n[2]\n>", "<[3]\n[44]\n>", "rest [5]\n"}},
      {"the body's end is no cut", "[1]\n[2]\n[3]", 20, 2, {"[1]\n[2]\n[3]$", "rest "}},
      {"a piece without a line feed stays whole",
       "[1,2,3,4,5]\n[6]",
       5,
       4,
       {"[1,2,", "3,4,5", "]\n>", "<[6]$", "rest "}},
      {"read in order after the pieces",
       "[1]\n[2,\n3]\n[4]\n",
       9,
       1,
       {"[1]\n[2,\n>", "rest 3]\n[4]\n"}},
      {"no piece", "[1]\n", 8, 0, {"rest [1]\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t read_size : {0, 1, 4}) {
      EXPECT_THAT(Pieces(c.body, c.capacity, c.pieces, read_size), ElementsAreArray(c.shown));
    }
  }
}

// A connection that fails ends the piece there, uncut, and the reading in order gives the failure
// once the bytes before it are read.
TEST(BodyPiecesTest, AFailureFollowsTheBytesBeforeIt) {
  testing::Body source("[1]\n[2]\n[3]\n[4]\n");
  source.failure = base::Error::New("connection reset by peer");
  source.fail_at = 10;
  lib::http::Request request;
  request.SetBody(&source);
  BodyPieces reader(request);
  char buffer[64];
  const BodyPiece piece = reader.ReadPiece(base::Context::Background(), buffer, sizeof buffer);
  EXPECT_EQ(Shown(buffer, piece), "[1]\n[2]\n[3");
  EXPECT_FALSE(reader.More());
  auto n = reader.Read(buffer, sizeof buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "connection reset by peer");
}

// Once the request has ended, no more is read ahead.
TEST(BodyPiecesTest, AnEndedContextReadsNothingAhead) {
  testing::Body source("[1]\n");
  lib::http::Request request;
  request.SetBody(&source);
  BodyPieces reader(request);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  char buffer[8];
  EXPECT_EQ(reader.ReadPiece(ctx, buffer, sizeof buffer).size, 0u);
  EXPECT_EQ(source.reads, 0);
  EXPECT_TRUE(reader.More());
}

}  // namespace
}  // namespace api::http::export_api
