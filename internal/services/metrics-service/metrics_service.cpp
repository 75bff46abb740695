#include "internal/services/metrics-service/metrics_service.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "base/processors.h"
#include "lib/procfs/proc_stat.h"
#include "tools/logging/system-logger/system_logger.h"

namespace internal::services::metrics_service {
namespace {

using tools::logging::system_logger::Get;

// The running process, read from /proc.
class OwnProcess final : public ProcessInfo {
 public:
  [[nodiscard]] base::Result<double> CpuTime() const override {
    const auto stat = lib::procfs::ReadProcSelfStat();
    if (!stat) return base::Fail(stat.error());
    return stat->CpuSeconds();
  }
  [[nodiscard]] base::Result<std::uint64_t> ResidentMemory() const override {
    const auto stat = lib::procfs::ReadProcSelfStat();
    if (!stat) return base::Fail(stat.error());
    return stat->ResidentBytes();
  }
  [[nodiscard]] base::Result<std::uint64_t> TotalMemory() const override {
    return lib::procfs::ReadMemTotal();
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

  [[nodiscard]] base::Result<Desc> DoStats(const base::Context& ctx) override {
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
      // last_ stays as it was, so the next good reading covers the longer interval.
      return 0;
    }
    const Clock::time_point now = Clock::now();
    const std::optional<Sample> last = std::exchange(last_, Sample{*cpu_time, now});
    if (!last) return 0;
    // The processor count multiplies the time here and the quotient below, so it cancels out: with
    // 4 processors, 1 s of CPU time over 2 s gives 1 / 8 * 100 * 4 = 50. A process busy on two
    // processors can reach 200.
    const double elapsed = std::chrono::duration<double>(now - last->at).count() * processors_;
    if (elapsed == 0) return 0;
    return (*cpu_time - last->cpu_time) / elapsed * 100 * processors_;
  }

  // Computed in single precision, as the answer has always shown it.
  [[nodiscard]] base::Result<float> MemoryPercent() const {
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

[[nodiscard]] base::Result<std::unique_ptr<ProcessInfo>> NewProcess() {
  auto stat = lib::procfs::ReadProcSelfStat();
  if (!stat) return base::Fail(stat.error());
  return std::make_unique<OwnProcess>();
}

std::shared_ptr<Service> NewService(ProcessLookup lookup) {
  return std::make_shared<service>(std::move(lookup));
}

}  // namespace internal::services::metrics_service
