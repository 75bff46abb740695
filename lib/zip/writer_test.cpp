// The writer's archives are checked by real readers (unzip, Python's zipfile, bsdtar), not by
// parsing them back here: what counts is that other programs open them.

#include "lib/zip/writer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/zip/testing/readers.h"

namespace lib::zip {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::EntryOf;
using testing::PythonEntry;

struct Input {
  std::string name;
  std::string data;
  int level = 5;
};

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// JSON lines like an export's, compressible as real ones are.
std::string Rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    rows += fmt::format(R"({{"id":{},"name":"user {}","score":{},"active":{}}})", i, i % 97,
                        i * 0.25, i % 3 == 0);
    rows += '\n';
  }
  return rows;
}

class StringSink final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    bytes.append(data);
    return {};
  }
  std::string bytes;
};

class WriterTest : public testing::ArchiveFileTest {
 protected:
  // Writes `inputs` through the 4096-byte buffer that the exporter puts in front of its file,
  // each entry's data in pieces of `piece` bytes; returns what the readers should see.
  // With `parallel`, every entry is deflated in blocks on its pool.
  std::vector<Entry> WriteArchive(const fs::path& path, const std::vector<Input>& inputs,
                                  std::size_t piece = 1000, const Parallel* parallel = nullptr) {
    std::vector<Entry> expected;
    testing::FileSink file(path);
    base::BufferedWriter buffered(file);
    Writer zip(buffered);
    for (const Input& input : inputs) {
      const base::Result<base::Writer*> sink = parallel != nullptr
                                                   ? zip.Create(input.name, input.level, *parallel)
                                                   : zip.Create(input.name, input.level);
      EXPECT_TRUE(sink.has_value()) << sink.error().Text();
      if (!sink) return expected;
      for (std::size_t at = 0; at < input.data.size(); at += piece) {
        EXPECT_FALSE((*sink)->Write(std::string_view(input.data).substr(at, piece)));
      }
      expected.push_back(EntryOf(input.name, input.data));
    }
    EXPECT_FALSE(zip.Close());
    EXPECT_FALSE(buffered.Flush());
    EXPECT_FALSE(file.Close());
    return expected;
  }
};

TEST_F(WriterTest, EmptyArchiveIsTheEndRecordAlone) {
  StringSink out;
  Writer zip(out);
  ASSERT_FALSE(zip.Close());
  EXPECT_EQ(out.bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  const fs::path path = TempPath("empty.zip");
  EXPECT_TRUE(WriteArchive(path, {}).empty());
  testing::ExpectReadersAccept(path, {});
}

TEST_F(WriterTest, ReadersGetEveryEntryBack) {
  const fs::path path = TempPath("entries.zip");
  const std::vector<Entry> expected =
      WriteArchive(path, {
                             {.name = "rows.jsonl", .data = Rows(5000)},
                             {.name = "empty.json", .data = ""},
                             {.name = "dir/same.json", .data = "first"},
                             {.name = "dir/same.json", .data = "second, not the first"},
                             // Incompressible: the output spans many blocks of the deflater.
                             {.name = "random.bin", .data = RandomBytes(1 << 20, 1), .level = 1},
                             {.name = "best.jsonl", .data = Rows(3000), .level = 9},
                         });
  for (const PythonEntry& entry : testing::ExpectReadersAccept(path, expected)) {
    EXPECT_EQ(entry.version_needed, 20) << entry.entry.name;
    EXPECT_TRUE(entry.no_time) << entry.entry.name;
    EXPECT_FALSE(entry.utf8_flag) << entry.entry.name;
  }
}

// Blocks deflated on a pool join into one stream per entry that every reader takes, entries of
// one block or none among them; entries in one stream may come between.
TEST_F(WriterTest, ParallelEntriesReadBack) {
  base::WorkPool pool(4);
  const Parallel parallel{.pool = pool, .block_size = 64 * 1024};
  const fs::path path = TempPath("parallel.zip");
  const std::vector<Entry> expected =
      WriteArchive(path,
                   {
                       {.name = "rows.jsonl", .data = Rows(40000)},
                       {.name = "empty.json", .data = ""},
                       {.name = "one.json", .data = "1"},
                       {.name = "random.bin", .data = RandomBytes(1 << 20, 5), .level = 1},
                       {.name = "best.jsonl", .data = Rows(20000), .level = 9},
                   },
                   4096, &parallel);
  testing::ExpectReadersAccept(path, expected);

  const fs::path mixed = TempPath("mixed.zip");
  testing::FileSink file(mixed);
  Writer zip(file);
  const std::string rows = Rows(30000);
  for (int i = 0; i < 4; ++i) {
    const base::Result<base::Writer*> sink = i % 2 == 0
                                                 ? zip.Create(fmt::format("{}", i), 5, parallel)
                                                 : zip.Create(fmt::format("{}", i));
    ASSERT_TRUE(sink.has_value()) << sink.error().Text();
    ASSERT_FALSE((*sink)->Write(rows));
  }
  ASSERT_FALSE(zip.Close());
  ASSERT_FALSE(file.Close());
  testing::ExpectReadersAccept(
      mixed, {EntryOf("0", rows), EntryOf("1", rows), EntryOf("2", rows), EntryOf("3", rows)});
}

TEST_F(WriterTest, OneWriteLargerThanTheBufferAndTheBlock) {
  const fs::path path = TempPath("one-write.zip");
  const std::string data = RandomBytes(3 << 20, 2) + Rows(20000);
  testing::ExpectReadersAccept(
      path, WriteArchive(path, {{.name = "all.bin", .data = data}}, data.size()));
}

TEST_F(WriterTest, DataReachesOutWhileItIsWritten) {
  StringSink out;
  Writer zip(out);
  base::Writer* sink = zip.Create("random.bin").value();
  const std::string data = RandomBytes(1 << 20, 3);
  ASSERT_FALSE(sink->Write(data));
  // Incompressible data comes out about as large; at most one block is held back.
  EXPECT_GT(out.bytes.size(), data.size() - 64 * 1024);
}

// The flag tells readers that the name is UTF-8 where guessing an old code page could go wrong.
TEST_F(WriterTest, Utf8FlagMarksNamesThatNeedIt) {
  struct Case {
    std::string name;
    bool flag;
  };
  const std::vector<Case> cases = {
      {"plain.json", false},
      {"dir/space and {braces} (1)_-+=;,.json", false},  // 0x20 and 0x7D are safe
      {"tilde~", true},
      {"delete\x7f", true},
      {"back\\slash", true},
      {"tab\there", true},
      {"caf\xc3\xa9.json", true},              // é
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", true},  // 日本
      {"smile \xf0\x9f\x98\x80", true},        // a four-byte sequence
      {"latin1 caf\xe9", false},               // not UTF-8: stored as given, no flag
      {"overlong \xc0\xaf", false},            // an overlong '/'
      {"surrogate \xed\xa0\x80", false},       // U+D800 is no character
      {"caf\xc3\xa9 then \xff", false},        // valid at first, then not
      {"truncated \xe6\x97", false},           // two bytes of three
  };
  std::vector<Input> inputs;
  for (const Case& c : cases) inputs.push_back({.name = c.name, .data = c.name});
  const fs::path path = TempPath("names.zip");
  const std::vector<Entry> expected = WriteArchive(path, inputs);

  EXPECT_TRUE(testing::UnzipTests(path, cases.size()));
  std::vector<PythonEntry> read;
  ASSERT_TRUE(testing::PythonReads(path, read));
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(read[i].entry, expected[i]);
    EXPECT_EQ(read[i].utf8_flag, cases[i].flag) << ::testing::PrintToString(cases[i].name);
  }
}

// A failure of `out` at each point of writing: the call that meets it reports what was being
// written, and every call after it is refused.
TEST(WriterFailureTest, FailureOfOutStopsTheWriter) {
  const base::Error disk_full = base::Error::New("disk full");
  // Accepts `limit` bytes, then fails (after taking what fits, as a full disk does).
  class LimitedSink final : public base::Writer {
   public:
    LimitedSink(std::size_t limit, base::Error failure) : limit_(limit), failure_(failure) {}
    base::Error Write(std::string_view data) override {
      if (size_ + data.size() <= limit_) {
        size_ += data.size();
        return {};
      }
      size_ = limit_;
      return failure_;
    }
    std::size_t size_ = 0;

   private:
    std::size_t limit_;
    base::Error failure_;
  };

  // The steps of one archive; a step returns its error, or nothing when it cannot be taken (a
  // write with no entry created).
  // Incompressible: three full blocks leave during the write, the rest when the entry ends.
  const std::string random = RandomBytes(200 * 1024, 4);
  struct Run {
    Writer zip;
    base::Writer* sink = nullptr;
  };
  using Step = std::function<std::optional<base::Error>(Run&)>;
  auto create = [](std::string_view name) -> Step {
    return [name](Run& run) {
      base::Result<base::Writer*> sink = run.zip.Create(name);
      if (!sink) return sink.error();
      run.sink = *sink;
      return base::Error();
    };
  };
  auto write = [](std::string_view data) -> Step {
    return [data](Run& run) -> std::optional<base::Error> {
      if (run.sink == nullptr) return std::nullopt;
      return run.sink->Write(data);
    };
  };
  const std::vector<Step> steps = {create("a"), write(random), create("b"), write("tail"),
                                   [](Run& run) { return run.zip.Close(); }};

  // Bytes in `out` after each step of a run that does not fail.
  std::array<std::size_t, 5> after{};
  {
    LimitedSink out(SIZE_MAX, disk_full);
    Run run{Writer(out)};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::optional<base::Error> err = steps[i](run);
      ASSERT_TRUE(err.has_value() && !*err) << "step " << i;
      after[i] = out.size_;
    }
  }
  ASSERT_EQ(after[3], after[2]) << "a short write is expected to stay in the deflater";

  constexpr std::size_t kHeaderOfB = 30 + 1;  // fixed part and the name
  struct Case {
    std::size_t limit;
    std::size_t failing_step;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, 0, "zip: writing the header of entry \"a\""},
      {after[0] + 1, 1, "zip: writing entry \"a\""},
      {after[1] + 1, 2, "zip: writing entry \"a\""},              // the end of its deflate stream
      {after[2] - kHeaderOfB - 1, 2, "zip: ending entry \"a\""},  // its data descriptor
      {after[2] - 1, 2, "zip: writing the header of entry \"b\""},
      {after[3], 4, "zip: writing entry \"b\""},
      {after[4] - 1, 4, "zip: writing the central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("limit {}: {}", c.limit, c.message));
    LimitedSink out(c.limit, disk_full);
    Run run{Writer(out)};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::optional<base::Error> err = steps[i](run);
      if (!err) continue;
      if (i < c.failing_step) {
        EXPECT_FALSE(*err) << "step " << i << ": " << err->Text();
      } else if (i == c.failing_step) {
        EXPECT_EQ(err->Text(), c.message + ": disk full") << "step " << i;
      } else {
        EXPECT_TRUE(err->Is(disk_full)) << "step " << i << ": " << err->Text();
      }
    }
    EXPECT_TRUE(run.zip.Create("c").error().Is(disk_full));
  }
}

// A parallel entry's failing output is reported by the call that learns of it, wrapped as the
// entry's, and stops the archive.
TEST(WriterFailureTest, FailureOfOutInAParallelEntryStopsTheWriter) {
  class FailingAfterHeader final : public base::Writer {
   public:
    base::Error Write(std::string_view data) override {
      if (size_ > 0) return base::Error::New("disk full");
      size_ += data.size();
      return {};
    }

   private:
    std::size_t size_ = 0;
  } out;
  base::WorkPool pool(2);
  Writer zip(out);
  base::Writer* sink = zip.Create("a", 5, {.pool = pool, .block_size = 1000}).value();
  const std::string random = RandomBytes(100000, 6);
  base::Error seen;
  for (std::size_t at = 0; at < random.size() && !seen; at += 100) {
    seen = sink->Write(std::string_view(random).substr(at, 100));
  }
  if (!seen) seen = zip.EndEntry();
  EXPECT_EQ(seen.Text(), "zip: writing entry \"a\": disk full");
  EXPECT_EQ(zip.Close().Text(), "zip: writing entry \"a\": disk full");
}

TEST(WriterUseTest, EndEntryEndsTheOpenEntryOnly) {
  StringSink out;
  Writer zip(out);
  ASSERT_FALSE(zip.EndEntry()) << "no entry: nothing to do";
  EXPECT_EQ(out.bytes.size(), 0U);
  base::WorkPool pool(0);
  base::Writer* sink = zip.Create("a", 5, {.pool = pool}).value();
  ASSERT_FALSE(sink->Write("data"));
  ASSERT_FALSE(zip.EndEntry());
  const std::size_t ended = out.bytes.size();
  EXPECT_EQ(sink->Write("more").Text(), "zip: no entry is open");
  ASSERT_FALSE(zip.EndEntry());
  EXPECT_EQ(out.bytes.size(), ended);
  ASSERT_FALSE(zip.Close());
  EXPECT_EQ(zip.EndEntry().Text(), "zip: the archive is closed");
}

TEST(WriterUseTest, NothingIsTakenAfterClose) {
  StringSink out;
  Writer zip(out);
  base::Writer* sink = zip.Create("a").value();
  ASSERT_FALSE(zip.Close());
  const std::size_t size = out.bytes.size();

  EXPECT_EQ(zip.Create("b").error().Text(), "zip: the archive is closed");
  EXPECT_EQ(sink->Write("more").Text(), "zip: the archive is closed");
  EXPECT_EQ(zip.Close().Text(), "zip: the archive is closed");
  EXPECT_EQ(out.bytes.size(), size);
}

TEST_F(WriterTest, BadArgumentsAreRefusedAndTheEntryGoesOn) {
  const fs::path path = TempPath("arguments.zip");
  testing::FileSink file(path);
  Writer zip(file);
  base::Writer* sink = zip.Create("kept").value();
  ASSERT_FALSE(sink->Write("one, "));

  EXPECT_EQ(zip.Create("x", 0).error().Text(), "zip: compression level 0 is not within 1 to 9");
  EXPECT_EQ(zip.Create("x", 10).error().Text(), "zip: compression level 10 is not within 1 to 9");
  EXPECT_EQ(zip.Create(std::string(65536, 'n')).error().Text(),
            "zip: entry name of 65536 bytes is longer than 65535");
  base::WorkPool pool(0);
  EXPECT_EQ(zip.Create("x", 5, {.pool = pool, .block_size = 0}).error().Text(),
            "zip: block size 0 is not within 1 to 67108864");

  ASSERT_FALSE(sink->Write("two"));
  ASSERT_FALSE(zip.Close());
  ASSERT_FALSE(file.Close());
  testing::ExpectReadersAccept(path, {EntryOf("kept", "one, two")});
}

}  // namespace
}  // namespace lib::zip
