/*
 * Takes a new snapshot of the malloc heap and the thread count on each Collect and keeps no
 * figures between calls. The descriptors are built once with the collector, and Describe and
 * Collect hand out the same pointers, which lets a wrapping collector look them up by address.
 */
#include "lib/prometheus/runtime_collector.h"

#include <malloc.h>

#include "lib/procfs/proc_stat.h"

namespace lib::prometheus {
namespace {

class RuntimeCollector final : public Collector {
 public:
  std::vector<std::shared_ptr<const Desc>> Describe() const override {
    return {threads_, arena_, mmap_, in_use_, free_};
  }

  base::Error Collect(std::vector<CollectedMetric>& out) const override {
    const auto gauge = [&out](const std::shared_ptr<const Desc>& desc, double value) {
      AppendMetric(out, desc, GaugeValue{value});
    };
    // The heap gauges come before the read of /proc, so they are already in `out` if that read
    // fails and an error is returned.
    const struct mallinfo2 heap = ::mallinfo2();
    gauge(arena_, static_cast<double>(heap.arena));
    gauge(mmap_, static_cast<double>(heap.hblkhd));
    // uordblks covers blocks inside the arenas but not those mapped one by one, so the two are
    // added: 70 bytes used in arenas and 50 mapped give 120.
    gauge(in_use_, static_cast<double>(heap.uordblks + heap.hblkhd));
    gauge(free_, static_cast<double>(heap.fordblks));
    const auto stat = procfs::ReadProcSelfStat();
    if (!stat) return base::Wrap(stat.error(), "lib prometheus RuntimeCollector Collect");
    gauge(threads_, static_cast<double>(stat->threads));
    return {};
  }

 private:
  std::shared_ptr<const Desc> threads_ =
      NewFixedDesc("process_threads", "Number of OS threads in the process.");
  std::shared_ptr<const Desc> arena_ =
      NewFixedDesc("glibc_malloc_arena_bytes",
                   "Bytes that the C library's malloc holds in its arenas, in use or free.");
  std::shared_ptr<const Desc> mmap_ =
      NewFixedDesc("glibc_malloc_mmap_bytes",
                   "Bytes in blocks that the C library's malloc mapped one by one with mmap.");
  std::shared_ptr<const Desc> in_use_ =
      NewFixedDesc("glibc_malloc_in_use_bytes",
                   "Bytes in blocks allocated through the C library's malloc and not yet freed.");
  std::shared_ptr<const Desc> free_ =
      NewFixedDesc("glibc_malloc_free_bytes",
                   "Bytes in free blocks that the C library's malloc keeps for reuse.");
};

}  // namespace

std::shared_ptr<Collector> NewRuntimeCollector() { return std::make_shared<RuntimeCollector>(); }

}  // namespace lib::prometheus
