#include "api/http/export-api/rows_chan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <new>
#include <optional>
#include <ostream>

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

// A body read through pieces ahead and the decoder, as the export handler reads one.
struct Stream {
  explicit Stream(std::string text, std::size_t read_size = 0, AheadLimits limits = {},
                  base::Context ctx = base::Context::Background())
      : body(std::move(text), read_size),
        ahead(request, RowLimits{}, limits),
        decoder(ahead),
        rows(ctx, decoder, ahead) {
    request.SetBody(&body);
  }

  testing::Body body;
  lib::http::Request request;
  RowsAhead ahead;
  RowDecoder decoder;
  RowsChan rows;
};

// Keeps a thread of `pool` busy until it goes.
class BusyThread {
 public:
  explicit BusyThread(base::WorkPool& pool) : task_(pool, [this] { release_.wait(); }) {}
  ~BusyThread() {
    release_.count_down();
    task_.Reset();
  }

 private:
  std::latch release_{1};
  base::PoolTask task_;
};

base::WorkPool& Threads() {
  static base::WorkPool pool(3);
  return pool;
}

TEST(RowsChanTest, RowsArriveInOrderAndEndAtARowOfAnotherLength) {
  Stream stream("[0][1]\n[2] null [4,\"x\"]", 3);
  std::optional<std::size_t> mismatched;
  EXPECT_THAT(testing::ArraysOf(stream.rows, 1, Threads(), &mismatched),
              ElementsAre("[0]", "[1]", "[2]"));
  EXPECT_EQ(mismatched, 0u);
  EXPECT_FALSE(stream.rows.Finish());

  Stream whole("[0]\n[1] [2]\n", 3);
  EXPECT_THAT(testing::ArraysOf(whole.rows, 1, Threads(), &mismatched),
              ElementsAre("[0]", "[1]", "[2]"));
  EXPECT_FALSE(whole.rows.Finish());
  EXPECT_EQ(whole.body.read, whole.body.Size());
}

TEST(RowsChanTest, AMalformedRowEndsTheRowsWithTheDecodingError) {
  Stream stream("[1]\n[2]\n[3,]\n[4]\n");
  EXPECT_THAT(testing::ArraysOf(stream.rows, 1, Threads()), ElementsAre("[1]", "[2]"));
  EXPECT_THAT(testing::ArraysOf(stream.rows, 1, Threads()), ::testing::IsEmpty());  // stays ended
  EXPECT_EQ(stream.rows.Finish().Text(),
            "plugin_api - getRowsChan Decode failed: value 3 of the body: syntax error");
}

// What the reading in order gives for `body`: the rows, the width of a row of the wrong length
// and the error.
struct Outcome {
  std::vector<std::string> rows;
  std::optional<std::size_t> mismatched;
  std::string error;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << o.rows.size() << " rows";
  if (!o.rows.empty()) out << " (last " << o.rows.back() << ")";
  if (o.mismatched) out << ", mismatch " << *o.mismatched;
  return out << ", error '" << o.error << "'";
}

Outcome ReadAll(const std::string& body, std::size_t width, base::WorkPool& pool,
                AheadLimits limits, std::size_t read_size = 0) {
  Stream stream(body, read_size, limits);
  Outcome out;
  out.rows = testing::ArraysOf(stream.rows, width, pool, &out.mismatched);
  out.error = stream.rows.Finish().Text();
  return out;
}

// Rows of every kind the encoder takes on and some it leaves to the value path, one per line.
std::string MixedRows(int n) {
  const std::string kinds[] = {
      R"([1,"plain",true])",
      R"([2.50,"\u00e9\ud800 lone",null])",
      R"([1e-400,"beyond the doubles",0e99999])",  // left to the value path
      R"([17,{"b":1,"a":[1,2]},"x"])",
      // Deeper than the encoder goes: left to the value path.
      R"([-0.0,"<&>",)" + std::string(34, '[') + "1" + std::string(34, ']') + "]",
      R"(  [ 3 , "white\tspace" , 4 ]  )",
      R"([12345678901234567,"\ud83d\ude00",0.1])",
  };
  std::string body;
  for (int i = 0; i < n; ++i) body += kinds[i % std::size(kinds)] + (i % 5 == 4 ? "\r\n" : "\n");
  return body;
}

// Rows encoded ahead are taken only where they are the body's own: whatever the cuts, the pool
// and the faults, the rows, the mismatch and the error are those of reading in order.
TEST(RowsChanTest, PiecesAheadReadAsTheBodyInOrder) {
  struct Case {
    std::string name;
    std::string body;
  };
  const std::string mixed = MixedRows(60);
  std::string flat = mixed;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const std::vector<Case> cases = {
      {"one row a line", mixed},
      {"rows spanning lines", "[1,\n2,\n3]\n[4,\n5,6]\n[\n7,8,9\n]\n" + mixed},
      {"no line feeds", flat},
      {"rows inside a nested value", "[[1],\n[2],\n[3]]\n[[4]\n,[5],\n6]\n" + mixed},
      {"no line feed at the end", mixed + "[9,\"last\",1]"},
      {"a mismatch in a later piece", mixed + "[1,2]\n" + mixed},
      {"a malformed row in a later piece", mixed + "[1,2,]\n" + mixed},
      {"a mismatch, then a malformed row", mixed + "[1]\n[1,2,]\n"},
      {"a malformed row spanning a line", mixed + "[1,\n2,\n" + mixed},
      {"a value that is not a row", mixed + "{\"a\":1}\n" + mixed},
      {"cut short", mixed + "[1,\"abc"},
      {"blank lines", "\n\n\n" + mixed + "\n\n \n\t\n" + mixed},
  };
  base::WorkPool none(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome in_order = ReadAll(c.body, 3, none, {.pieces = 0});
    for (base::WorkPool* pool : {&none, &Threads()}) {
      for (const std::size_t piece_bytes : {16, 61, 256, 4096}) {
        SCOPED_TRACE(piece_bytes);
        EXPECT_EQ(ReadAll(c.body, 3, *pool, {.piece_bytes = piece_bytes}), in_order);
        EXPECT_EQ(ReadAll(c.body, 3, *pool, {.piece_bytes = piece_bytes, .pieces = 2}, 7),
                  in_order);
      }
    }
  }
}

// A faulty row in a later piece, encoded while the pieces before it still are: the rows before
// it and its own error, every time.
TEST(RowsChanTest, AFaultAfterPiecesStillEncodingIsTheFirst) {
  const std::string body = MixedRows(2000) + "[1,2,]\n" + MixedRows(200) + "[1]\n";
  base::WorkPool none(0);
  const Outcome in_order = ReadAll(body, 3, none, {.pieces = 0});
  ASSERT_EQ(in_order.rows.size(), 2000u) << in_order;
  ASSERT_THAT(in_order.error, ::testing::EndsWith("value 2001 of the body: syntax error"));
  for (int run = 0; run < 20; ++run) {
    EXPECT_EQ(ReadAll(body, 3, Threads(), {.piece_bytes = 1024}), in_order);
  }
}

// With its one thread busy, the pool runs nothing of the export: the writer's own thread encodes
// each piece as it wants it, and the rows are the same.
TEST(RowsChanTest, PiecesNoThreadTakesAreEncodedByTheWriter) {
  base::WorkPool pool(1);
  BusyThread busy(pool);
  const std::string body = MixedRows(300);
  base::WorkPool none(0);
  const Outcome in_order = ReadAll(body, 3, none, {.pieces = 0});
  EXPECT_EQ(ReadAll(body, 3, pool, {.piece_bytes = 512}), in_order);
}

// The writer gave up after one step: nothing more is decoded or encoded, and what was not read
// ahead stays unread.
TEST(RowsChanTest, FinishEndsTheRowsAndLeavesTheRestOfTheBodyUnread) {
  const AheadLimits limits{.piece_bytes = 4096, .pieces = 4};
  Stream stream(Rows(400000), 1024, limits);
  ASSERT_THAT(testing::ArraysOf(stream.rows, 1, Threads(), nullptr, 1),
              ::testing::Not(::testing::IsEmpty()));
  EXPECT_FALSE(stream.rows.Finish());
  EXPECT_EQ(Threads().Queued(), 0u);
  EXPECT_THAT(testing::ArraysOf(stream.rows, 1, Threads()), ::testing::IsEmpty());
  // The decoder's first read, and the pieces ahead.
  EXPECT_LE(stream.body.read, 256 * 1024 + limits.pieces * limits.piece_bytes);
}

// The client went away: the rows end at once, say so, and leave no work on the pool.
TEST(RowsChanTest, TheEndOfTheRequestEndsTheRows) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::WorkPool pool(1);
  BusyThread busy(pool);
  Stream stream(Rows(400000), 1024, {.piece_bytes = 4096, .pieces = 2}, ctx);
  ASSERT_THAT(testing::ArraysOf(stream.rows, 1, pool, nullptr, 1),
              ::testing::Not(::testing::IsEmpty()));
  cancel();
  EXPECT_THAT(testing::ArraysOf(stream.rows, 1, pool), ::testing::IsEmpty());
  EXPECT_TRUE(stream.rows.Finish().Is(base::kCanceled));
  EXPECT_EQ(pool.Queued(), 0u);  // the pieces' encodings were dropped
  EXPECT_LT(stream.body.read, stream.body.Size() / 4);
}

// What reading throws ends the rows with it as the error; it never reaches the writer.
TEST(RowsChanTest, AThrowWhileReadingIsTheRowsError) {
  struct ThrowingBody final : base::Reader {
    [[nodiscard]] base::Result<std::size_t> Read(char*, std::size_t) override {
      throw std::bad_alloc();
    }
  } body;
  lib::http::Request request;
  request.SetBody(&body);
  RowsAhead ahead(request, RowLimits{});
  RowDecoder decoder(ahead);
  RowsChan rows = getRowsChan(base::Context::Background(), decoder, ahead);
  EXPECT_THAT(testing::ArraysOf(rows, 0, Threads()), ::testing::IsEmpty());
  EXPECT_THAT(rows.Finish().Text(),
              ::testing::StartsWith("plugin_api - getRowsChan Decode failed: "));
}

}  // namespace
}  // namespace api::http::export_api
