#include "lib/zip/parallel_deflater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <future>
#include <random>
#include <string>
#include <vector>

namespace lib::zip {
namespace {

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// JSON lines that repeat within the deflate window, so blocks refer back across their edges.
std::string Rows(std::size_t size) {
  std::string rows;
  for (int i = 0; rows.size() < size; ++i) {
    rows += fmt::format(R"({{"id":{},"name":"user {}","score":{}}})", i, i % 97, i * 0.25) + "\n";
  }
  rows.resize(size);
  return rows;
}

// The raw-deflate stream inflated; fails the test unless it is one whole stream and nothing
// follows it.
std::string Inflate(std::string_view compressed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buffer[16384];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0U) << "bytes after the end of the stream";
  inflateEnd(&z);
  return out;
}

std::uint32_t Crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Keeps what it is given; fails from the `fail_at`-th write on (counting from 1), when set.
class Recorder final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    ++writes;
    if (fail_at != 0 && writes >= fail_at) return base::Error::New("disk full");
    bytes.append(data);
    return {};
  }
  std::string bytes;
  std::size_t writes = 0;
  std::size_t fail_at = 0;
};

// Writes `data` in pieces of `piece` bytes and finishes.
base::Result<Deflated> DeflateAll(ParallelDeflater& deflater, std::string_view data,
                                  std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    if (base::Error err = deflater.Write(data.substr(at, piece))) return base::Fail(err);
  }
  return deflater.Finish();
}

TEST(ParallelDeflaterTest, TheBlocksJoinIntoOneStreamOfTheInput) {
  constexpr std::size_t kBlock = 40000;  // a little more than the window
  struct Case {
    std::string name;
    std::string data;
    std::size_t block_size = kBlock;
    std::size_t piece = 4096;
    int level = 5;
  };
  const std::vector<Case> cases = {
      {.name = "empty", .data = ""},
      {.name = "one byte", .data = "x"},
      {.name = "exactly one block", .data = Rows(kBlock)},
      {.name = "a block and a byte", .data = Rows(kBlock + 1)},
      {.name = "many blocks", .data = Rows(20 * kBlock + 123)},
      {.name = "many blocks at level 9", .data = Rows(7 * kBlock), .level = 9},
      {.name = "one write of many blocks", .data = Rows(9 * kBlock + 5), .piece = 9 * kBlock + 5},
      {.name = "incompressible", .data = RandomBytes(5 * kBlock + 17, 1), .level = 1},
      // The dictionary of each block reaches back over several blocks before it.
      {.name = "blocks smaller than the window", .data = Rows(300000), .block_size = 1000},
      {.name = "one-byte blocks", .data = Rows(3000), .block_size = 1, .piece = 7},
  };
  base::WorkPool threads(4);
  base::WorkPool no_threads(0);  // the writer's thread deflates every block itself
  for (const Case& c : cases) {
    for (base::WorkPool* pool : {&threads, &no_threads}) {
      SCOPED_TRACE(fmt::format("{}, {} pool threads", c.name, pool->Threads()));
      Recorder out;
      ParallelDeflater deflater(out, c.level, {.pool = *pool, .block_size = c.block_size});
      const base::Result<Deflated> deflated = DeflateAll(deflater, c.data, c.piece);
      ASSERT_TRUE(deflated.has_value()) << deflated.error().Text();
      EXPECT_EQ(Inflate(out.bytes), c.data);
      EXPECT_EQ(deflated->crc32, Crc32(c.data));
      EXPECT_EQ(deflated->uncompressed_size, c.data.size());
      EXPECT_EQ(deflated->compressed_size, out.bytes.size());
    }
  }
}

// With every pool thread busy elsewhere, the writer deflates its blocks itself instead of
// waiting, and holds no more of them than it may have in flight.
TEST(ParallelDeflaterTest, ABusyPoolLeavesTheWorkToTheWriterWithBoundedBlocks) {
  base::WorkPool pool(2);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::vector<std::promise<void>> started(pool.Threads());
  std::vector<base::PoolTask> busy;
  for (std::promise<void>& start : started) {
    busy.emplace_back(pool, [&start, released] {
      start.set_value();
      released.wait();
    });
  }
  for (std::promise<void>& start : started) start.get_future().wait();

  constexpr std::size_t kBlock = 50000;
  constexpr std::size_t kBlocks = 20;
  const std::string data = Rows(kBlocks * kBlock);
  Recorder out;
  ParallelDeflater deflater(out, 5, {.pool = pool, .block_size = kBlock});
  ASSERT_FALSE(deflater.Write(data));
  // One block's bytes per write of `out`; at most BlocksInFlight - 1 are still held.
  EXPECT_GE(out.writes, kBlocks + 1 - ParallelDeflater::BlocksInFlight(pool));
  release.set_value();
  const base::Result<Deflated> deflated = deflater.Finish();
  ASSERT_TRUE(deflated.has_value()) << deflated.error().Text();
  EXPECT_EQ(Inflate(out.bytes), data);
}

TEST(ParallelDeflaterTest, AFailureOfTheOutputComesBackAndNothingIsWrittenAfterIt) {
  constexpr std::size_t kBlock = 40000;
  const std::string data = RandomBytes(30 * kBlock, 2);
  base::WorkPool threads(4);
  base::WorkPool no_threads(0);
  for (base::WorkPool* pool : {&threads, &no_threads}) {
    SCOPED_TRACE(fmt::format("{} pool threads", pool->Threads()));
    Recorder out;
    out.fail_at = 3;
    ParallelDeflater deflater(out, 5, {.pool = *pool, .block_size = kBlock});
    base::Error seen;
    for (std::size_t at = 0; at < data.size() && !seen; at += 4096) {
      seen = deflater.Write(std::string_view(data).substr(at, 4096));
    }
    ASSERT_TRUE(seen) << "a later write reports the failed block";
    EXPECT_EQ(seen.Text(), "disk full");
    EXPECT_EQ(deflater.Write("more").Text(), "disk full");
    const base::Result<Deflated> finished = deflater.Finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().Text(), "disk full");
    EXPECT_EQ(out.writes, 3U) << "nothing is written after the failure";
  }
}

TEST(ParallelDeflaterTest, AFailureOnTheLastBlockComesFromFinishAndTheDataEndsThere) {
  base::WorkPool pool(2);
  Recorder out;
  out.fail_at = 1;
  ParallelDeflater deflater(out, 5, {.pool = pool});
  ASSERT_FALSE(deflater.Write("short"));
  const base::Result<Deflated> finished = deflater.Finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().Text(), "disk full");
  EXPECT_EQ(deflater.Write("more").Text(), "the entry's data has ended");
  EXPECT_FALSE(deflater.Finish().has_value());
}

// Destroyed in the middle of its data, the deflater ends its blocks' work before it goes.
TEST(ParallelDeflaterTest, DestroyingItUnfinishedEndsItsWork) {
  base::WorkPool pool(4);
  Recorder out;
  {
    ParallelDeflater deflater(out, 5, {.pool = pool, .block_size = 40000});
    ASSERT_FALSE(deflater.Write(Rows(10 * 40000)));
  }
  EXPECT_EQ(pool.Queued(), 0U);
}

}  // namespace
}  // namespace lib::zip
