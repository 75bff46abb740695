// Archives past the classic 32-bit limits — an entry over 4 GiB, an archive over 4 GiB, more than
// 65535 entries — read back by unzip, Python's zipfile and bsdtar. They write gigabytes and take
// minutes, so ctest labels them slow and the default run leaves them out.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/processors.h"
#include "base/work_pool.h"
#include "lib/zip/testing/readers.h"
#include "lib/zip/writer.h"

namespace lib::zip {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::PythonEntry;

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

// Adds an entry of `size` bytes made of `block` over and over, streamed as an export streams
// its rows, deflated in blocks when `parallel` is given; returns what the readers should see.
Entry AddEntry(Writer& zip, std::string name, std::string_view block, std::uint64_t size,
               int level = 5, const Parallel* parallel = nullptr) {
  Entry entry{.name = std::move(name), .size = size};
  base::Result<base::Writer*> sink = parallel != nullptr ? zip.Create(entry.name, level, *parallel)
                                                         : zip.Create(entry.name, level);
  EXPECT_TRUE(sink.has_value()) << sink.error().Text();
  if (!sink) return entry;
  for (std::uint64_t left = size; left > 0;) {
    const std::string_view piece = block.substr(0, std::min<std::uint64_t>(left, block.size()));
    entry.crc32 = static_cast<std::uint32_t>(
        crc32_z(entry.crc32, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
    if (base::Error err = (*sink)->Write(piece)) {
      ADD_FAILURE() << err.Text();
      return entry;
    }
    left -= piece.size();
  }
  return entry;
}

class Zip64Test : public testing::ArchiveFileTest {
 protected:
  void Close() {
    ASSERT_FALSE(zip_.Close());
    ASSERT_FALSE(buffered_.Flush());
    ASSERT_FALSE(file_.Close());
  }

  // The entries' versions needed to extract, as Python's zipfile read them.
  static std::vector<int> VersionsNeeded(const std::vector<PythonEntry>& entries) {
    std::vector<int> versions;
    for (const PythonEntry& entry : entries) versions.push_back(entry.version_needed);
    return versions;
  }

  fs::path path_ = TempPath(
      fmt::format("{}.zip", ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  testing::FileSink file_{path_};
  base::BufferedWriter buffered_{file_};
  Writer zip_{buffered_};
};

// Its uncompressed size needs ZIP64 fields; its compressed size and every offset do not.
TEST_F(Zip64Test, EntryOverFourGiB) {
  std::string rows;
  for (int i = 0; rows.size() < (1 << 20); ++i) {
    rows += fmt::format(R"({{"id":{},"name":"user {}","score":{}}})", i, i % 97, i * 0.25) + "\n";
  }
  const std::vector<Entry> expected = {
      AddEntry(zip_, "before.txt", "before", 6),
      AddEntry(zip_, "big.jsonl", rows, kFourGiB + 12345, 1),
      AddEntry(zip_, "after.txt", "after", 5),
  };
  Close();
  // Streaming readers cannot know that the big entry's data descriptor has 8-byte sizes: only
  // its central header says so. Readers of files use the central directory.
  EXPECT_EQ(VersionsNeeded(testing::ExpectReadersAccept(path_, expected, /*streaming=*/false)),
            (std::vector<int>{20, 45, 20}));
}

// The same with the big entry deflated in blocks on a pool: its sizes and CRC-32 are those of
// every block joined.
TEST_F(Zip64Test, ParallelEntryOverFourGiB) {
  std::string rows;
  for (int i = 0; rows.size() < (1 << 20) + 333; ++i) {
    rows += fmt::format(R"({{"id":{},"name":"user {}","score":{}}})", i, i % 89, i * 0.5) + "\n";
  }
  base::WorkPool pool(base::UsableProcessors());
  const Parallel parallel{.pool = pool};
  const std::vector<Entry> expected = {
      AddEntry(zip_, "big.jsonl", rows, kFourGiB + 54321, 1, &parallel),
      AddEntry(zip_, "after.txt", "after", 5, 5, &parallel),
  };
  Close();
  EXPECT_EQ(VersionsNeeded(testing::ExpectReadersAccept(path_, expected, /*streaming=*/false)),
            (std::vector<int>{45, 20}));
}

// Past 4 GiB of output, the entry after the big one and the central directory need 64-bit
// offsets. Incompressible data gets there: a random block longer than the deflate window.
TEST_F(Zip64Test, ArchiveOverFourGiB) {
  std::mt19937_64 random(7);
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(random());
  const std::vector<Entry> expected = {
      AddEntry(zip_, "random.bin", block, kFourGiB + 1, 1),
      AddEntry(zip_, "after.txt", "after", 5),
  };
  Close();
  ASSERT_GT(fs::file_size(path_), kFourGiB + 100);
  EXPECT_EQ(VersionsNeeded(testing::ExpectReadersAccept(path_, expected, /*streaming=*/false)),
            (std::vector<int>{45, 45}));
}

// More entries than the end record's 16-bit count holds.
TEST_F(Zip64Test, MoreThan65535Entries) {
  std::vector<Entry> expected;
  for (int i = 0; i < 70000; ++i) {
    expected.push_back(AddEntry(zip_, fmt::format("e/{:05}", i), "data", i % 1000 == 0 ? 4 : 0));
  }
  Close();
  testing::ExpectReadersAccept(path_, expected);
}

}  // namespace
}  // namespace lib::zip
