/*
 * Runs the rotating log file against a real directory and checks the names, bytes and permission
 * bits it leaves there. The fixture gives a test its own directory and options with clean-up
 * switched off, so a test sees just the behaviour it turns on. Rotation happens inside Write or
 * Rotate and can be checked at once. Compression and deletion run on a background thread, so tests
 * of those poll with WaitUntil before they read. Backups lists rotated files in age order, and
 * tests index into that list to match content with rotations.
 */
#include "lib/log/rotating_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace lib::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Failures come back as text in angle brackets, so the caller's comparison with the expected
// content fails and prints the path.
std::string Gunzip(const fs::path& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return "<cannot open " + path.string() + ">";
  std::string out;
  char buffer[4096];
  int n = 0;
  while ((n = gzread(gz, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  const bool clean = n == 0 && gzclose(gz) == Z_OK;
  return clean ? out : "<corrupt " + path.string() + ">";
}

// The mask drops the file type bits, so a regular file's 0100600 reads as 0600. A path that cannot
// be examined gives 0, which matches none of the expected modes.
unsigned Mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Polls until `done` holds; false when it still does not after a generous deadline.
bool WaitUntil(const std::function<bool()>& done) {
  // The steady clock is immune to changes of the system time, which could otherwise cut the wait
  // short or stretch it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(BackupNameTest, PutsTheUtcTimeInMillisecondsBeforeTheExtension) {
  const auto t1 = std::chrono::sys_days(2025y / std::chrono::March / 4) + 10h + 11min + 12s + 345ms;
  const auto t2 = std::chrono::sys_days(2025y / std::chrono::January / 2) + 3h + 4min + 5s + 7ms;
  struct Case {
    std::string_view filename;
    std::chrono::system_clock::time_point when;
    std::string_view want;
  };
  // The last case adds 999 microseconds to a time ending in 7 ms and still wants ".007": the
  // fraction is cut, not rounded. It also shows that just the part after the last dot counts as
  // the extension, while "/d/app" has none.
  const Case cases[] = {
      {"/var/log/app.log", t1, "/var/log/app-2025-03-04T10-11-12.345.log"},
      {"app.log", t1, "app-2025-03-04T10-11-12.345.log"},
      {"/d/app", t1, "/d/app-2025-03-04T10-11-12.345"},
      {"/d/my.app.log", t2 + 999us, "/d/my.app-2025-01-02T03-04-05.007.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupName(c.filename, c.when), c.want) << c.filename;
}

// A RotatingFile local to a test body is destroyed before TearDown runs, and its destructor waits
// for a running clean-up, so the background thread is gone when the directory is removed.
class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test programs running side by side apart. An earlier
    // process may have had the same id, hence the removal before creating.
    dir_ = fs::temp_directory_path() /
           ("rotating_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Options with no clean-up limits and no compression; tests turn on what they check.
  RotatingFileOptions Options(std::int64_t max_size) const {
    return {.filename = (dir_ / "app.log").string(),
            .max_size = max_size,
            .max_backups = 0,
            .max_age = 0h,
            .compress = false};
  }

  // Rotated files of app.log ("app-" ... `suffix`), oldest first; temporary files included.
  std::vector<fs::path> Backups(std::string_view suffix = "") const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      // The hyphen keeps the live "app.log" out of the list.
      if (name.starts_with("app-") && name.ends_with(suffix)) out.push_back(entry.path());
    }
    // The times in the names have fixed width and run from year down to millisecond, so sorting
    // them as text sorts them by age.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The count covers files of any suffix, so this stays false while an uncompressed original or a
  // temporary file still lies beside its ".gz".
  bool AllCompressed(std::size_t count) const {
    const auto all = Backups();
    return all.size() == count && std::all_of(all.begin(), all.end(),
                                              [](const auto& p) { return p.extension() == ".gz"; });
  }

  fs::path dir_;
};

// 30 bytes each, so three fill a 90-byte file exactly.
std::string Record(int i) { return fmt::format("record-{:02} {}\n", i, std::string(19, 'x')); }

TEST_F(RotatingFileTest, RotatesBeforeAWriteThatWouldExceedTheLimit) {
  {
    RotatingFile file(Options(90));
    // Three records make exactly 90 bytes, which is allowed; a fourth would make 120. Rotations
    // therefore come before records 3, 6, 9 and 12, leaving four full backups and record 12 alone
    // in the live file.
    for (int i = 0; i < 13; ++i) ASSERT_EQ(file.Write(Record(i)), Record(i).size()) << i;
  }
  const auto backups = Backups();
  ASSERT_EQ(backups.size(), 4u);  // no limit set: every backup stays
  const std::regex pattern(R"(app-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)");
  for (std::size_t b = 0; b < backups.size(); ++b) {
    EXPECT_TRUE(std::regex_match(backups[b].filename().string(), pattern)) << backups[b];
    // Backup b holds records 3b to 3b + 2; the third one (b = 2) holds 6, 7 and 8.
    const int first = static_cast<int>(b) * 3;
    EXPECT_EQ(ReadFile(backups[b]), Record(first) + Record(first + 1) + Record(first + 2))
        << backups[b];
  }
  EXPECT_EQ(ReadFile(dir_ / "app.log"), Record(12));
}

TEST_F(RotatingFileTest, CompressesTheRotatedBytesExactly) {
  auto options = Options(90);
  options.compress = true;
  RotatingFile file(options);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(file.Write(Record(i)).has_value());

  // The fourth write caused the single rotation. Until the wait succeeds, the first entry of
  // Backups could still be the plain or a temporary file.
  ASSERT_TRUE(WaitUntil([&] { return AllCompressed(1); }));
  EXPECT_EQ(Gunzip(Backups()[0]), Record(0) + Record(1) + Record(2));
  EXPECT_EQ(ReadFile(dir_ / "app.log"), Record(3));
}

TEST_F(RotatingFileTest, KeepsOnlyTheNewestBackupsCompressedOrNot) {
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "uncompressed");
    // The second pass starts with the files kept by the first, which would spoil its count.
    for (const auto& old : Backups()) fs::remove(old);
    const auto now = std::chrono::system_clock::now();
    // Both planted files are dated before any rotation of this run, so they must go first. One has
    // a ".gz" name but plain text inside, which is enough because names alone decide.
    const std::string older = BackupName((dir_ / "app.log").string(), now - 2h) + ".gz";
    const std::string old = BackupName((dir_ / "app.log").string(), now - 1h);
    WriteFile(older, "older");
    WriteFile(old, "old");

    auto options = Options(1000);
    options.max_backups = 2;
    options.compress = compress;
    RotatingFile file(options);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(file.Write(fmt::format("gen-{}\n", i)).has_value());
      // An Error is true when it holds a failure, so ASSERT_FALSE demands a successful rotation.
      ASSERT_FALSE(file.Rotate());
    }

    // Five backups exist in all: two planted and three rotated here. The limit of 2 leaves gen-1
    // and gen-2. All rotations are over before the wait starts, so no new backup can appear during
    // it.
    ASSERT_TRUE(WaitUntil([&] {
      return !fs::exists(older) && !fs::exists(old) &&
             (compress ? AllCompressed(2) : Backups().size() == 2);
    }));
    const auto kept = Backups();
    const auto read = [&](const fs::path& p) { return compress ? Gunzip(p) : ReadFile(p); };
    EXPECT_EQ(read(kept[0]), "gen-1\n");
    EXPECT_EQ(read(kept[1]), "gen-2\n");
  }
}

TEST_F(RotatingFileTest, RemovesBackupsOlderThanMaxAgeAndNothingElse) {
  const auto recent =
      BackupName((dir_ / "app.log").string(), std::chrono::system_clock::now() - 1h);
  const std::vector<fs::path> expired = {dir_ / "app-2000-01-01T00-00-00.000.log",
                                         dir_ / "app-2000-01-02T00-00-00.000.log.gz"};
  // Near misses of the backup name: another base name, another extension, month 13, no
  // milliseconds, no time at all. Those starting with "app-2000" would count as expired if the
  // name check were looser.
  const std::vector<fs::path> unrelated = {
      dir_ / "other.log", dir_ / "app-2000-01-01T00-00-00.000.txt",
      dir_ / "app-2000-13-01T00-00-00.000.log",  // no such month
      dir_ / "app-2000-01-01T00-00-00.log", dir_ / "app-notatime.log"};
  WriteFile(recent, "recent\n");
  for (const auto& p : expired) WriteFile(p, "expired\n");
  // Each file holds its own name, so the last check notices a changed file as well as a deleted
  // one.
  for (const auto& p : unrelated) WriteFile(p, p.filename().string());

  auto options = Options(1000);
  options.max_age = 24h;
  options.compress = true;
  RotatingFile file(options);
  ASSERT_TRUE(file.Write("current\n").has_value());
  ASSERT_FALSE(file.Rotate());

  // The recent file was not rotated by this object, yet it must be compressed too: its plain form
  // disappears and two ".log.gz" files remain.
  ASSERT_TRUE(WaitUntil([&] {
    return !fs::exists(expired[0]) && !fs::exists(expired[1]) && !fs::exists(recent) &&
           Backups(".log.gz").size() == 2;
  }));
  const auto kept = Backups(".log.gz");
  EXPECT_EQ(Gunzip(kept[0]), "recent\n");
  EXPECT_EQ(Gunzip(kept[1]), "current\n");
  for (const auto& p : unrelated) EXPECT_EQ(ReadFile(p), p.filename().string());
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "");
}

TEST_F(RotatingFileTest, AppendsToAnExistingFileOrRotatesItWhenTheWriteWouldReachTheLimit) {
  struct Case {
    const char* name;
    std::size_t existing;
    std::size_t record;
    bool rotates;
  };
  // With a limit of 90, 50 + 30 = 80 is appended. 60 + 30 = 90 rotates, because opening an
  // existing file is stricter than writing to an open one, which may be filled to exactly 90.
  const Case cases[] = {
      {"room left", 50, 30, false},
      {"write reaches the limit", 60, 30, true},
      {"file already over the limit", 120, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : Backups()) fs::remove(old);
    const std::string existing(c.existing, 'e');
    const std::string record(c.record, 'r');
    WriteFile(dir_ / "app.log", existing);

    RotatingFile file(Options(90));
    ASSERT_EQ(file.Write(record), record.size());

    const auto backups = Backups();
    if (c.rotates) {
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(ReadFile(backups[0]), existing);
      EXPECT_EQ(ReadFile(dir_ / "app.log"), record);
    } else {
      EXPECT_TRUE(backups.empty());
      EXPECT_EQ(ReadFile(dir_ / "app.log"), existing + record);
    }
  }
}

TEST_F(RotatingFileTest, RefusesARecordLargerThanTheLimit) {
  RotatingFile file(Options(10));
  const auto refused = file.Write("0123456789A");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "write length 11 exceeds maximum file size 10");
  // The length is checked before the file is opened, so a refused record creates nothing.
  EXPECT_FALSE(fs::exists(dir_ / "app.log"));

  EXPECT_EQ(file.Write("0123456789"), 10u);
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "0123456789");
}

TEST_F(RotatingFileTest, CreatesPrivateFileInMissingDirectories) {
  // The umask belongs to the whole process, so the destructor restores it even when an ASSERT
  // leaves the test early. 022 lets 0755 and 0600 through unchanged; 077 would turn 0755 into
  // 0700.
  struct UmaskScope {
    mode_t saved = ::umask(022);
    ~UmaskScope() { ::umask(saved); }
  } umask_scope;
  auto options = Options(1000);
  options.filename = (dir_ / "a" / "b" / "app.log").string();
  RotatingFile file(options);
  ASSERT_TRUE(file.Write("x\n").has_value());
  EXPECT_EQ(Mode(dir_ / "a"), 0755u);
  EXPECT_EQ(Mode(dir_ / "a" / "b"), 0755u);
  EXPECT_EQ(Mode(options.filename), 0600u);
  ASSERT_FALSE(file.Rotate());
  // This is a different file from the one checked above: Rotate created it.
  EXPECT_EQ(Mode(options.filename), 0600u);
}

TEST_F(RotatingFileTest, ReportsAFailedOpenAndTriesAgainOnTheNextWrite) {
  WriteFile(dir_ / "blocker", "");  // a file where the directory should be
  auto options = Options(1000);
  options.filename = (dir_ / "blocker" / "app.log").string();
  RotatingFile file(options);

  const auto failed = file.Write("lost\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "open " + options.filename + ": Not a directory");

  fs::remove(dir_ / "blocker");
  ASSERT_TRUE(file.Write("kept\n").has_value());
  // The refused record is not kept for later: just the second one is in the file.
  EXPECT_EQ(ReadFile(options.filename), "kept\n");
}

TEST_F(RotatingFileTest, ConcurrentWritersLoseAndInterleaveNoRecord) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 250;
  constexpr std::int64_t kMaxSize = 1000;
  auto options = Options(kMaxSize);
  options.compress = true;
  {
    RotatingFile file(options);
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&file, t] {
        // The padding is (i % 7) * 5 characters, so records are 21 to 51 bytes long; i = 10 gives
        // 15 characters and 36 bytes.
        for (int i = 0; i < kRecords; ++i) {
          // Lengths vary so that rotations fall at irregular points.
          const std::string record =
              fmt::format("thread-{} record-{:03} {}\n", t, i, std::string(i % 7 * 5, 'p'));
          ASSERT_TRUE(file.Write(record).has_value());
        }
      });
    }
    // Destroying the jthreads joins them, so the last rotation is over before the wait for
    // compression begins.
    writers.clear();
    ASSERT_TRUE(WaitUntil([&] {
      const auto all = Backups();
      return !all.empty() && AllCompressed(all.size());
    }));
  }

  std::vector<std::string> contents;
  for (const auto& backup : Backups()) contents.push_back(Gunzip(backup));
  // The live file holds the newest records, so it goes last; the order checks below depend on it.
  contents.push_back(ReadFile(dir_ / "app.log"));
  // The record number expected next from each thread. Threads may mix freely, but each one's own
  // records must count up from 0.
  int next[kThreads] = {};
  for (const auto& content : contents) {
    EXPECT_LE(static_cast<std::int64_t>(content.size()), kMaxSize);
    EXPECT_TRUE(content.empty() || content.back() == '\n') << "a record was cut";
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
      int t = 0, i = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "thread-%d record-%d", &t, &i), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      // Rebuilding the whole line from the two parsed numbers also catches damage in the padding.
      EXPECT_EQ(line, fmt::format("thread-{} record-{:03} {}", t, i, std::string(i % 7 * 5, 'p')));
      EXPECT_EQ(i, next[t]) << "thread " << t << " out of order or lost a record";
      next[t] = i + 1;
    }
  }
  // Catches records missing at the end of a thread's run, which leave no gap for the check above.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kRecords) << "thread " << t;
}

}  // namespace
}  // namespace lib::log
