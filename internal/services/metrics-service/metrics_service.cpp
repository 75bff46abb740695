#include "internal/services/metrics-service/metrics_service.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "base/processors.h"
#include "tools/logging/system-logger/system_logger.h"

namespace internal::services::metrics_service {
namespace {

using ::tools::logging::system_logger::Get;

base::Result<std::string> ReadFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return base::Fail(base::Error::New(fmt::format("open {}: {}", path, std::strerror(errno))));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      const int read_errno = errno;
      ::close(fd);
      if (n == 0) return text;
      return base::Fail(
          base::Error::New(fmt::format("read {}: {}", path, std::strerror(read_errno))));
    }
  }
}

base::Error Malformed(const char* path) {
  return base::Error::New(fmt::format("{}: unexpected content", path));
}

class OwnProcess final : public ProcessInfo {
 public:
  base::Result<double> CpuTime() const override {
    constexpr const char* kPath = "/proc/self/stat";
    auto stat = ReadFile(kPath);
    if (!stat) return base::Fail(stat.error());
    // The command name may hold spaces and parentheses; the fields after it are plain. utime and
    // stime are the 14th and 15th fields, the 12th and 13th after the name.
    const std::size_t name_end = stat->rfind(')');
    if (name_end == std::string::npos) return base::Fail(Malformed(kPath));
    std::istringstream fields(stat->substr(name_end + 1));
    std::string skipped;
    for (int i = 0; i < 11; ++i) fields >> skipped;
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    if (!(fields >> utime >> stime)) return base::Fail(Malformed(kPath));
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  base::Result<std::uint64_t> ResidentMemory() const override {
    constexpr const char* kPath = "/proc/self/statm";
    auto statm = ReadFile(kPath);
    if (!statm) return base::Fail(statm.error());
    std::istringstream fields(*statm);
    std::uint64_t size = 0;
    std::uint64_t resident_pages = 0;
    if (!(fields >> size >> resident_pages)) return base::Fail(Malformed(kPath));
    return resident_pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }

  base::Result<std::uint64_t> TotalMemory() const override {
    constexpr const char* kPath = "/proc/meminfo";
    auto meminfo = ReadFile(kPath);
    if (!meminfo) return base::Fail(meminfo.error());
    std::istringstream lines(*meminfo);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string key;
      std::uint64_t kib = 0;
      if (fields >> key >> kib && key == "MemTotal:") return kib * 1024;
    }
    return base::Fail(Malformed(kPath));
  }
};

class service final : public Service {
 public:
  explicit service(ProcessLookup lookup) : lookup_(std::move(lookup)) {
    auto process = lookup_();
    if (process) {
      self_process_info_ = std::move(*process);
    } else {
      Get().Errorf("metrics_service NewService NewProcess failed: {}", process.error());
    }
  }

  base::Result<Desc> DoStats(const base::Context& ctx) override {
    std::lock_guard lock(mu_);
    if (!self_process_info_) {
      auto process = lookup_();
      if (!process) {
        return base::Fail(
            base::Wrap(process.error(), "metrics_service Service DoStats NewProcess failed"));
      }
      self_process_info_ = std::move(*process);
      last_.reset();
    }
    Desc desc{.Cpu = CpuPercent(ctx)};
    auto memory = MemoryPercent();
    if (!memory) {
      Get().ErrorfWithCtx(
          ctx, "metrics_service Service DoStats selfProcessInfo.MemoryPercent failed: {}",
          memory.error());
      return desc;
    }
    desc.Memory = *memory;
    return desc;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Sample {
    double cpu_time;
    Clock::time_point at;
  };

  // Percent of one processor since the previous sample, which it replaces; 0 for the first.
  double CpuPercent(const base::Context& ctx) {
    auto cpu_time = self_process_info_->CpuTime();
    if (!cpu_time) {
      Get().ErrorfWithCtx(ctx, "metrics_service Service DoStats selfProcessInfo.Percent failed: {}",
                          cpu_time.error());
      return 0;
    }
    const Clock::time_point now = Clock::now();
    const std::optional<Sample> last = std::exchange(last_, Sample{*cpu_time, now});
    if (!last) return 0;
    const double elapsed = std::chrono::duration<double>(now - last->at).count() * processors_;
    if (elapsed == 0) return 0;
    return (*cpu_time - last->cpu_time) / elapsed * 100 * processors_;
  }

  // Computed in single precision, as the answer has always shown it.
  base::Result<float> MemoryPercent() const {
    auto resident = self_process_info_->ResidentMemory();
    if (!resident) return base::Fail(resident.error());
    auto total = self_process_info_->TotalMemory();
    if (!total) return base::Fail(total.error());
    return 100 * static_cast<float>(*resident) / static_cast<float>(*total);
  }

  const ProcessLookup lookup_;
  const int processors_ = base::UsableProcessors();
  std::mutex mu_;
  std::unique_ptr<ProcessInfo> self_process_info_;  // absent while the look-up fails
  std::optional<Sample> last_;                      // of self_process_info_
};

}  // namespace

base::Result<std::unique_ptr<ProcessInfo>> NewProcess() {
  auto stat = ReadFile("/proc/self/stat");
  if (!stat) return base::Fail(stat.error());
  return std::make_unique<OwnProcess>();
}

std::shared_ptr<Service> NewService(ProcessLookup lookup) {
  return std::make_shared<service>(std::move(lookup));
}

}  // namespace internal::services::metrics_service
