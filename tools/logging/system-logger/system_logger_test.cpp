/*
 * Checks the system logger from end to end by comparing what lands in a real log file and on
 * captured standard output. The tests share the one logger that Get returns, so each begins with a
 * set-up call that replaces the level, hooks and identity fields left by the test before. The last
 * test replaces the entry while other threads log.
 */
#include "tools/logging/system-logger/system_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lib/trace/tracer.h"

namespace tools::logging::system_logger {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SystemLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and different tests out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("system_logger_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    // Neither directory exists yet, so the log writer has to create them.
    log_path_ = (dir_ / "nested" / "file-json.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string log_path_;
};

TEST_F(SystemLoggerTest, FileAndStandardOutputGetByteIdenticalLines) {
  DefaultSystemLoggerInit(log_path_, "file-json", "2.7.1", 4);
  auto [ctx, span] = lib::trace::Tracer("cmd").Start(base::Context::Background(), "Run");

  ::testing::internal::CaptureStdout();
  Get().InfofWithCtx(ctx, "plugin-service {} success", "registry");
  Get().Debug("dropped at level 4");
  // A field named like the message key must not overwrite it: it is expected as fields.message.
  // The empty message itself leaves no message field in the line.
  Get().WithField("message", "clash").Warn("");
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(ReadFile(log_path_), out);
  const std::regex first_line(
      "time=\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\" logLevel=info "
      "message=\"plugin-service registry success\" Datetime=\\d{13} instanceID=0 "
      "serviceName=file-json serviceVersion=2\\.7\\.1 traceId=" +
      span->span_context().trace_id().Hex() + "\n");
  EXPECT_TRUE(std::regex_search(out, first_line)) << out;
  EXPECT_THAT(out, HasSubstr(" logLevel=warning Datetime="));
  EXPECT_THAT(out, HasSubstr(" fields.message=clash instanceID=0 "));
  // The warning was logged without a context, so its trace id is 32 zeros.
  EXPECT_THAT(out, HasSubstr(" traceId=00000000000000000000000000000000\n"));
  // Three records were logged, but the debug one is above level 4 and is dropped.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  // The file may be read and written by its owner and nobody else.
  EXPECT_EQ(std::filesystem::status(log_path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SystemLoggerTest, SecondSetUpCarriesTheInstanceIdAndExtraHooks) {
  struct Counting : lib::log::Hook {
    // Asks for error records only, so the trace record below must not reach Fire.
    std::vector<lib::log::Level> Levels() const override { return {lib::log::Level::kError}; }
    base::Error Fire(lib::log::Entry&) override {
      ++fired;
      return {};
    }
    std::atomic<int> fired = 0;
  };
  auto counting = std::make_shared<Counting>();
  InitializeSystemLoggerWithHooks(log_path_, "file-json", "1.0.0", 6, 1234, {counting});
  ::testing::internal::CaptureStdout();
  Get().Trace("trace passes at 6");
  Get().Error("also to the extra hook");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr(" instanceID=1234 serviceName=file-json serviceVersion=1.0.0 "));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  // Two lines were written, yet the count is 1, which shows that the hook's own levels are
  // respected.
  EXPECT_EQ(counting->fired, 1);
}

TEST_F(SystemLoggerTest, ManyThreadsWhileTheLoggerIsReplacedLoseNoRecord) {
  DefaultSystemLoggerInit(log_path_, "file-json", "2.7.1", 4);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  ::testing::internal::CaptureStdout();
  {
    // The jthreads join when this block ends, so all records are written before the capture stops
    // and the file is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i) Get().Infof("writer {} record {}", t, i);
      });
    }
    // Each round installs fresh hooks and a new entry under the writers' feet. They hold the same
    // path, and so the same file writer, which is why no record may go missing.
    for (std::uint64_t id = 1; id <= 20; ++id) {
      InitializeSystemLoggerWithHooks(log_path_, "file-json", "2.7.1", 4, id, {});
    }
  }
  ::testing::internal::GetCapturedStdout();
  const std::string file = ReadFile(log_path_);
  std::istringstream lines(file);
  std::map<std::string, int> seen;
  // The instance id is left open, since a record may carry any id that was current when it was
  // logged.
  const std::regex record(
      R"re(^time="[^"]+" logLevel=info message="(writer \d+ record \d+)" )re"
      R"re(Datetime=\d+ instanceID=\d+ serviceName=file-json serviceVersion=\S+ traceId=0{32}$)re");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The whole line has to match, so two records mixed into one line would fail here.
    ASSERT_TRUE(std::regex_match(line, match, record)) << line;
    ++seen[match[1]];
  }
  // 4 threads with 500 records each give 2000 distinct messages. This size rules out a lost
  // record, and the counts of 1 below rule out one written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
}

}  // namespace
}  // namespace tools::logging::system_logger
