#include "internal/services/metrics-service/metrics_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tools/logging/system-logger/system_logger.h"

namespace internal::services::metrics_service {
namespace {

using ::testing::HasSubstr;

// A process whose readings the test chooses.
struct FakeProcess final : ProcessInfo {
  [[nodiscard]] base::Result<double> CpuTime() const override { return cpu_time; }
  [[nodiscard]] base::Result<std::uint64_t> ResidentMemory() const override { return resident; }
  [[nodiscard]] base::Result<std::uint64_t> TotalMemory() const override { return total; }

  // Each reading is a Result, so a test can replace it with a failure. The defaults give
  // 12.3456789 percent of memory, a value single precision cannot hold exactly.
  base::Result<double> cpu_time = 1.5;
  base::Result<std::uint64_t> resident = 123456789;
  base::Result<std::uint64_t> total = 1000000000;
};

ProcessLookup LookupOf(const FakeProcess& fake) {
  // The fake is captured by value and copied again per look-up, so the lookup stays valid after
  // the caller's object is gone.
  return [fake]() -> base::Result<std::unique_ptr<ProcessInfo>> {
    return std::make_unique<FakeProcess>(fake);
  };
}

class MetricsServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_dir_ = std::filesystem::temp_directory_path() /
               ("metrics_service_test_" + std::to_string(::getpid()));
    tools::logging::system_logger::DefaultSystemLoggerInit((log_dir_ / "file-json.log").string(),
                                                           "file-json", "2.7.1", 4);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(log_dir_); }

  static inline std::filesystem::path log_dir_;
};

TEST_F(MetricsServiceTest, MemoryIsTheSinglePrecisionQuotientWidened) {
  auto service = NewService(LookupOf(FakeProcess{}));
  auto stats = service->DoStats(base::Context::Background());
  ASSERT_TRUE(stats) << stats.error().Text();
  EXPECT_EQ(stats->Cpu, 0);  // the first measurement
  // As a float, 123456789 becomes 123456792, and the product and quotient are rounded again;
  // widening the result to double exposes those digits. A calculation in double would give about
  // 12.3456789 and fail here.
  EXPECT_EQ(stats->Memory, 12.34567928314209);
  EXPECT_EQ(base::ToJson(*stats), R"({"cpu":0,"memory":12.34567928314209})");
}

TEST_F(MetricsServiceTest, OwnProcessUsesCpuBetweenMeasurements) {
  // A second handle on the same process, used only to watch CPU time; reading it does not touch
  // the sample held by the service.
  auto process = NewProcess();
  ASSERT_TRUE(process) << process.error().Text();
  auto service = NewService();
  auto first = service->DoStats(base::Context::Background());
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Cpu, 0);
  EXPECT_GT(first->Memory, 0);
  EXPECT_LT(first->Memory, 100);

  // Work until the kernel has counted a few clock ticks of CPU time for this process.
  const double start = *(*process)->CpuTime();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Volatile keeps the compiler from removing the loop, which would leave little CPU time to
  // count.
  volatile std::uint64_t sink = 0;
  while (*(*process)->CpuTime() < start + 0.05) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no CPU time was counted";
    for (int i = 0; i < 100000; ++i) sink = sink + i;
  }
  auto second = service->DoStats(base::Context::Background());
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_GT(second->Cpu, 0);
}

TEST_F(MetricsServiceTest, FailedLookupIsLoggedAndRetried) {
  int lookups = 0;
  const ProcessLookup flaky = [&lookups]() -> base::Result<std::unique_ptr<ProcessInfo>> {
    // The first failure meets the constructor, the second the first DoStats call; the third
    // look-up succeeds.
    if (++lookups <= 2) return base::Fail(base::Error::New("no such process"));
    return std::make_unique<FakeProcess>();
  };
  ::testing::internal::CaptureStdout();
  auto service = NewService(flaky);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("logLevel=error message=\"metrics_service NewService NewProcess "
                             "failed: no such process\""));

  auto failed = service->DoStats(base::Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "metrics_service Service DoStats NewProcess failed: no such process");
  auto recovered = service->DoStats(base::Context::Background());
  ASSERT_TRUE(recovered) << recovered.error().Text();
  // The handle is new, so there is no earlier sample to compare with.
  EXPECT_EQ(recovered->Cpu, 0);
  EXPECT_EQ(lookups, 3);
}

// Each case breaks one reading and expects the other to be unaffected. Cpu would be 0 on a first
// measurement anyway, so for the CPU case it is the log line that proves the failure was noticed.
TEST_F(MetricsServiceTest, FailedReadingsAreLoggedAndAnsweredWithZero) {
  FakeProcess no_cpu;
  no_cpu.cpu_time = base::Fail(base::Error::New("stat gone"));
  FakeProcess no_total;
  no_total.total = base::Fail(base::Error::New("meminfo gone"));
  struct Case {
    FakeProcess process;
    std::string logged;
    double memory;
  };
  for (const Case& c :
       {Case{no_cpu, "metrics_service Service DoStats selfProcessInfo.Percent failed: stat gone",
             12.34567928314209},
        Case{no_total,
             "metrics_service Service DoStats selfProcessInfo.MemoryPercent failed: meminfo gone",
             0}}) {
    auto service = NewService(LookupOf(c.process));
    ::testing::internal::CaptureStdout();
    auto stats = service->DoStats(base::Context::Background());
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stats) << stats.error().Text();
    EXPECT_EQ(stats->Cpu, 0);
    EXPECT_EQ(stats->Memory, c.memory);
    EXPECT_THAT(log, HasSubstr("logLevel=error message=\"" + c.logged + "\""));
  }
}

}  // namespace
}  // namespace internal::services::metrics_service
