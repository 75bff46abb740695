/*
 * Runs BackgroundWriter against in-memory outputs that record, fail or block. The cases cover byte
 * order and block size, the bound on waiting blocks, and how a failure travels back through Write
 * and Close. Most share one two-thread pool. Recorder has no lock, so its fields are read after
 * Close, which has waited for the last drain.
 */
#include "base/background_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/blocked.h"

namespace base {
namespace {

constexpr std::size_t kBlock = BackgroundWriter::kBlockSize;

WorkPool pool(2);

// Keeps what it is given; fails from the `fail_at`-th write on (counting from 1), when set.
class Recorder final : public Writer {
 public:
  // The failure check comes before the append, so a failed write is counted in `writes` but leaves
  // `bytes` and `largest` alone.
  Error Write(std::string_view data) override {
    ++writes;
    if (fail_at != 0 && writes >= fail_at) return Error::New("disk full");
    largest = std::max(largest, data.size());
    bytes.append(data);
    return {};
  }
  std::string bytes;
  std::size_t writes = 0;
  std::size_t largest = 0;
  std::size_t fail_at = 0;
};

// The i / 251 term shifts the sequence by one letter every 251 bytes, so the text does not simply
// repeat every 26 and misplaced data shows. Index 250 gives 1750 % 26 = 8, 'i'; index 251 gives
// 1758 % 26 = 16, 'q'.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(BackgroundWriterTest, EveryByteArrivesInOrderInBlocksOfAtMostTheBlockSize) {
  struct Case {
    const char* name;
    std::vector<std::size_t> writes;  // sizes
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"less than a block", {10, 0, 20}},
      {"exactly a block", {kBlock}},
      {"small writes over many blocks", std::vector<std::size_t>(1000, 4096 + 3)},
      {"one write of many blocks", {5 * kBlock + 17}},
      {"a block and a byte, then more", {kBlock + 1, kBlock - 1, 1}},
  };
  WorkPool no_threads(0);  // the producer writes the blocks itself
  for (const auto& c : cases) {
    for (WorkPool* blocks_on : {&pool, &no_threads}) {
      std::size_t total = 0;
      for (std::size_t size : c.writes) total += size;
      const std::string expected = Pattern(total);
      Recorder out;
      {
        BackgroundWriter writer(out, *blocks_on);
        std::size_t at = 0;
        for (std::size_t size : c.writes) {
          ASSERT_FALSE(writer.Write(std::string_view(expected).substr(at, size))) << c.name;
          at += size;
        }
        // A partly filled block reaches `out` only here. In the last case the first two writes
        // fill exactly two blocks, and Close delivers the remaining byte.
        ASSERT_FALSE(writer.Close()) << c.name;
      }
      EXPECT_EQ(out.bytes, expected) << c.name;
      EXPECT_LE(out.largest, kBlock) << c.name;
    }
  }
}

TEST(BackgroundWriterTest, AProducerFasterThanItsOutputWaitsWithBoundedBlocks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct Held final : Writer {
    explicit Held(std::shared_future<void> gate) : gate(std::move(gate)) {}
    Error Write(std::string_view) override {
      gate.wait();
      return {};
    }
    // Shared, so that after the release every later Write passes the gate at once.
    std::shared_future<void> gate;
  } out(released);
  BackgroundWriter writer(out, pool);
  std::atomic<int> blocks_taken{0};
  const std::string block(kBlock, 'x');
  std::atomic<pid_t> producer_id = 0;
  std::jthread producer([&] {
    // Stored before the first Write, so it is set by the time blocks_taken is above zero.
    producer_id = testing::CurrentThreadId();
    for (int i = 0; i < 10; ++i) {
      ASSERT_FALSE(writer.Write(block));
      ++blocks_taken;
    }
  });
  // One block is held by the output and kBlocksInFlight wait for it: the producer gets that
  // far while the output is held (room it must be told of as soon as a block is taken out), and
  // its next write waits.
  const int bound = 1 + static_cast<int>(BackgroundWriter::kBlocksInFlight);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (blocks_taken < bound && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // The producer's next write waits: once it is blocked, it has taken all it will while held.
  ASSERT_TRUE(testing::WaitUntilBlocked(producer_id)) << "the producer never waited";
  // Read before the release, after which the counter climbs on to 10.
  const int taken_while_held = blocks_taken;
  release.set_value();
  // Joined before Close, because the writer's filling block and closed flag belong to the producer
  // and have no lock.
  producer.join();
  EXPECT_EQ(taken_while_held, bound);
  EXPECT_EQ(blocks_taken, 10);
  EXPECT_FALSE(writer.Close());
}

TEST(BackgroundWriterTest, AFailureOfTheOutputComesBackAndStopsTheWriting) {
  Recorder out;
  out.fail_at = 2;
  BackgroundWriter writer(out, pool);
  const std::string block(kBlock, 'x');
  Error seen;
  // The failure is noted on the drain's side, so the Write that reports it varies: the third at
  // the earliest, the fifth at the latest. By then blocks 3 and 4 fill the queue until block 2 has
  // failed.
  for (int i = 0; i < 20 && !seen; ++i) seen = writer.Write(block);
  ASSERT_TRUE(seen) << "a write after the failed block reports it";
  EXPECT_EQ(seen.Text(), "disk full");
  const Error closed = writer.Close();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed.Text(), "disk full");
  EXPECT_EQ(out.writes, 2U) << "nothing is written after the failure";
  EXPECT_EQ(out.bytes.size(), kBlock);
}

TEST(BackgroundWriterTest, FailureOnTheLastBlockComesFromCloseAndWritingAfterCloseFails) {
  Recorder out;
  out.fail_at = 1;
  BackgroundWriter writer(out, pool);
  // Five bytes do not fill a block, so this succeeds without touching `out`; the failure can first
  // appear in Close.
  ASSERT_FALSE(writer.Write("short"));
  EXPECT_EQ(writer.Close().Text(), "disk full");
  EXPECT_EQ(writer.Close().Text(), "disk full");
  // This error comes from the closed check, not from the output, so its text is not compared with
  // "disk full".
  EXPECT_TRUE(writer.Write("more"));
}

}  // namespace
}  // namespace base
