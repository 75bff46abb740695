/*
 * Reads the process's resource figures afresh at each collection, from procfs, the resource limits
 * and a listing of the descriptor directory. Collect turns them into samples and joins the errors
 * of the sources that fail, so one unreadable source does not cost the figures of the others. The
 * descriptors are created once with the collector and shared by Describe and Collect, which lets a
 * wrapper recognise a sample's descriptor by its address.
 */
#include "lib/prometheus/process_collector.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/procfs/proc_stat.h"

namespace lib::prometheus {
namespace {

[[nodiscard]] base::Result<double> CountOpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return base::Fail(
        base::Error::New(fmt::format("open /proc/self/fd: {}", std::strerror(errno))));
  }
  const int own_fd = ::dirfd(dir);
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // A view into the directory entry, good only until the next readdir call.
    const std::string_view name = entry->d_name;
    // The listing's own descriptor is not one the process holds.
    if (name == "." || name == ".." || name == std::to_string(own_fd)) continue;
    ++count;
  }
  ::closedir(dir);
  return count;
}

// The soft limit; "unlimited" reads as the largest value the kernel has, as /proc shows it.
double SoftLimit(int resource) {
  rlimit limit{};
  ::getrlimit(resource, &limit);
  // With a 64-bit rlim_t, "unlimited" becomes 2^64 as a double, about 1.8e19.
  return static_cast<double>(limit.rlim_cur);
}

class ProcessCollector final : public Collector {
 public:
  std::vector<std::shared_ptr<const Desc>> Describe() const override {
    return {cpu_, resident_, virtual_, virtual_max_, open_fds_, max_fds_, start_time_};
  }

  base::Error Collect(std::vector<CollectedMetric>& out) const override {
    const auto gauge = [&out](const std::shared_ptr<const Desc>& desc, double value) {
      AppendMetric(out, desc, GaugeValue{value});
    };
    base::Error errors;
    if (const auto stat = procfs::ReadProcSelfStat()) {
      // CPU time only grows, so it goes out as a counter, with null for the exemplar; the other
      // figures are gauges.
      AppendMetric(out, cpu_, CounterValue{stat->CpuSeconds(), nullptr});
      gauge(resident_, static_cast<double>(stat->ResidentBytes()));
      gauge(virtual_, static_cast<double>(stat->virtual_bytes));
      // The kernel gives the start in ticks after boot, so the boot time is added: 1700000000 plus
      // 12345 ticks at 100 per second gives 1700000123.45. Without a boot time only this sample is
      // missing.
      if (const auto boot_time = procfs::ReadBootTime()) {
        gauge(start_time_, static_cast<double>(*boot_time) +
                               static_cast<double>(stat->start_ticks) / procfs::TicksPerSecond());
      } else {
        errors = base::Join(errors, boot_time.error());
      }
    } else {
      errors = base::Join(errors, stat.error());
    }
    // The limits and the descriptor count do not depend on the stat file, so they are reported
    // even when reading it failed.
    gauge(virtual_max_, SoftLimit(RLIMIT_AS));
    gauge(max_fds_, SoftLimit(RLIMIT_NOFILE));
    if (const auto fds = CountOpenFds()) {
      gauge(open_fds_, *fds);
    } else {
      errors = base::Join(errors, fds.error());
    }
    return base::Wrap(errors, "lib prometheus ProcessCollector Collect");
  }

 private:
  std::shared_ptr<const Desc> cpu_ =
      NewFixedDesc("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.");
  std::shared_ptr<const Desc> resident_ =
      NewFixedDesc("process_resident_memory_bytes", "Resident memory size in bytes.");
  std::shared_ptr<const Desc> virtual_ =
      NewFixedDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.");
  std::shared_ptr<const Desc> virtual_max_ = NewFixedDesc(
      "process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.");
  std::shared_ptr<const Desc> open_fds_ =
      NewFixedDesc("process_open_fds", "Number of open file descriptors.");
  std::shared_ptr<const Desc> max_fds_ =
      NewFixedDesc("process_max_fds", "Maximum number of open file descriptors.");
  std::shared_ptr<const Desc> start_time_ = NewFixedDesc(
      "process_start_time_seconds", "Start time of the process since unix epoch in seconds.");
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector() { return std::make_shared<ProcessCollector>(); }

}  // namespace lib::prometheus
