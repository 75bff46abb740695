/*
 * Checks the life of a temporary file's name against the real file system: its creation, and its
 * removal by time, by its holder or by the end of the TmpFiles. Each test works in a directory of
 * its own, which the fixture makes and removes. A short lifetime of 50 ms lets the timer act
 * during a test, while one of 1 h keeps it out, so that another cause of removal can be observed.
 * Errors and failed results are compared by their text.
 */
#include "internal/export-tools/tmp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace internal::export_tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TmpFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs in parallel, and tests in one run, out of each
    // other's directories.
    dir_ = fs::path(::testing::TempDir()) /
           ("tmp_files_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Waits generously for `path` to be gone.
  static bool GoneInTime(const std::string& path) {
    // 3000 looks 10 ms apart give about 30 s before the wait is given up.
    for (int i = 0; i < 3000 && fs::exists(path); ++i) {
      std::this_thread::sleep_for(10ms);  // nothing announces the removal: look again soon
    }
    return !fs::exists(path);
  }

  fs::path dir_;
};

TEST_F(TmpFilesTest, CreatesPrivateFilesWithDecimalNamesAndRemovesThemByPathLater) {
  TmpFiles files(dir_.string(), 50ms);
  auto file = files.CreateTmpFile(base::Context::Background());
  ASSERT_TRUE(file) << file.error().Text();
  const fs::path path(file->path);
  EXPECT_EQ(path.parent_path(), dir_);
  // npos means that no character other than a digit was found.
  EXPECT_EQ(path.filename().string().find_first_not_of("0123456789"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // Written while the name still exists, so that the read below shows the data outliving it.
  ASSERT_EQ(::write(file->fd.Get(), "kept", 4), 4);
  ASSERT_TRUE(GoneInTime(file->path));
  // The holder keeps its open file after the name is gone.
  ASSERT_FALSE(Rewind(*file));
  FileStream stream(std::move(*file));
  char buffer[8];
  auto read = stream.Read(buffer, sizeof buffer);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(buffer, *read), "kept");
  EXPECT_FALSE(stream.Close());
}

TEST_F(TmpFilesTest, EmptyDirectoryMeansTheSystemsTemporaryDirectory) {
  const char* old = std::getenv("TMPDIR");
  // Copied, as the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  std::optional<FileStream> held;  // outlives the files: its name goes with them all the same
  {
    // With an hour to go, the timer cannot be what empties the directory.
    TmpFiles files("", 1h);
    auto file = files.CreateTmpFile(base::Context::Background());
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_EQ(fs::path(file->path).parent_path(), dir_);
    // Files still waiting for their time go when their owner does.
    EXPECT_TRUE(fs::exists(file->path));
    // Closing the descriptor alone leaves the name in place. At the end of the block `file` goes
    // before `files` and removes its own name; the one moved into `held` is left to the destructor
    // of `files`.
    file->fd.Close();
    auto another = files.CreateTmpFile(base::Context::Background());
    ASSERT_TRUE(another);
    held.emplace(std::move(*another));
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(TmpFilesTest, ANameGoesAsSoonAsItsLastHolderLetsGo) {
  TmpFiles files(dir_.string(), 50ms);
  std::string dropped_path, streamed_path;
  {
    auto dropped = files.CreateTmpFile(base::Context::Background());
    ASSERT_TRUE(dropped);
    dropped_path = dropped->path;
    EXPECT_TRUE(fs::exists(dropped_path));
  }
  EXPECT_FALSE(fs::exists(dropped_path));  // an abandoned export or archive
  auto streamed = files.CreateTmpFile(base::Context::Background());
  ASSERT_TRUE(streamed);
  streamed_path = streamed->path;
  ASSERT_EQ(::write(streamed->fd.Get(), "sent", 4), 4);
  ASSERT_FALSE(Rewind(*streamed));
  // The move empties `streamed`, so from here the stream alone decides when the name goes.
  FileStream stream(std::move(*streamed));
  EXPECT_TRUE(fs::exists(streamed_path));  // while its answer is read
  char buffer[8];
  ASSERT_EQ(stream.Read(buffer, sizeof buffer).value(), 4u);
  EXPECT_FALSE(stream.Close());
  EXPECT_FALSE(fs::exists(streamed_path));  // once it has been sent
  EXPECT_EQ(files.Live(), 0u);
  // Their times come later and find nothing to do; a new file in the meantime is not touched.
  auto kept = files.CreateTmpFile(base::Context::Background());
  // `kept` holds its file to the end of the test, so its name can go only by its 50 ms.
  ASSERT_TRUE(kept);
  EXPECT_EQ(files.Live(), 1u);
  ASSERT_TRUE(GoneInTime(kept->path));
}

TEST_F(TmpFilesTest, AFileSystemWithoutRoomTakesNoFile) {
  // 2^62 bytes is 4 EiB, more room than the test directory is expected to have, so the check fails
  // before any open.
  TmpFiles files(dir_.string(), 1h, std::uint64_t{1} << 62);
  auto file = files.CreateTmpFile(base::Context::Background());
  ASSERT_FALSE(file);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The number of free bytes that follows varies and is not compared.
  EXPECT_EQ(file.error().Text().rfind(
                "use_case - CreateTmpFile CreateTemp failed: " + dir_.string() + " has ", 0),
            0u)
      << file.error().Text();
  EXPECT_NE(file.error().Text().find("No space left on device"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TmpFilesTest, MissingDirectoryIsReportedWithThePath) {
  TmpFiles files((dir_ / "missing").string());
  auto file = files.CreateTmpFile(base::Context::Background());
  ASSERT_FALSE(file);
  // The expected text names the open, so the check for free space has to let a missing directory
  // through. It stops at the slash because the file's name is random.
  const std::string prefix =
      "use_case - CreateTmpFile CreateTemp failed: open " + (dir_ / "missing").string() + "/";
  EXPECT_EQ(file.error().Text().substr(0, prefix.size()), prefix);
  EXPECT_NE(file.error().Text().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace internal::export_tools
