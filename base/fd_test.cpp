/*
 * Checks WriteAll and ReadWholeFile against the real file system: a large round trip through a
 * temporary file, a file without a size, and a path that does not exist.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace base {
namespace {

TEST(FdTest, WrittenFileReadsBackWholeAcrossManyBuffers) {
  const auto path =
      std::filesystem::temp_directory_path() / ("fd_test_" + std::to_string(::getpid()));
  const std::string data(100'000, 'x');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteAll(fd, data), data.size());
  ::close(fd);
  const auto read = ReadWholeFile(path.string());
  // Removed before the assertion, which would end the test and leave the file behind when the read
  // failed.
  std::filesystem::remove(path);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(*read, data);
}

TEST(FdTest, SizelessAndMissingFiles) {
  const auto stat = ReadWholeFile("/proc/self/stat");  // reports size 0
  ASSERT_TRUE(stat.has_value());
  // The process name is in parentheses here, so content was read.
  EXPECT_THAT(*stat, ::testing::HasSubstr(") "));
  const auto missing = ReadWholeFile("/nonexistent/file");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "open /nonexistent/file: No such file or directory");
}

}  // namespace
}  // namespace base
