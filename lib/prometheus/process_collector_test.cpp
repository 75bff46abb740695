/*
 * Runs the process and runtime collectors against the live test process and checks their figures
 * for plausibility. Absolute values vary from machine to machine, so the sharper checks compare
 * two collections around one known change: a descriptor opened or a thread started. The local
 * Collect helper turns the collected metrics into a map by name and fails the test on an error.
 */
#include "lib/prometheus/process_collector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <latch>
#include <map>
#include <string>
#include <thread>

#include "lib/prometheus/runtime_collector.h"

namespace lib::prometheus {
namespace {

// The collector's values by metric name.
std::map<std::string, double> Collect(const Collector& collector) {
  std::vector<CollectedMetric> metrics;
  const base::Error err = collector.Collect(metrics);
  EXPECT_FALSE(err) << err.Text();
  std::map<std::string, double> values;
  for (const CollectedMetric& metric : metrics) {
    const double value = std::holds_alternative<CounterValue>(metric.value)
                             ? std::get<CounterValue>(metric.value).value
                             : std::get<GaugeValue>(metric.value).value;
    // emplace drops a second metric of the same name, which then shows as a size mismatch with
    // Describe below.
    values.emplace(metric.desc->name(), value);
  }
  EXPECT_EQ(values.size(), collector.Describe().size());
  return values;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ProcessCollectorTest, ReportsPlausibleValues) {
  const auto collector = NewProcessCollector();
  const auto values = Collect(*collector);
  EXPECT_GT(values.at("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GE(values.at("process_virtual_memory_bytes"), values.at("process_resident_memory_bytes"));
  EXPECT_GT(values.at("process_virtual_memory_max_bytes"), 0);
  EXPECT_GE(values.at("process_cpu_seconds_total"), 0);
  EXPECT_GE(values.at("process_open_fds"), 3);  // at least the standard streams
  EXPECT_GE(values.at("process_max_fds"), values.at("process_open_fds"));
  // This test process started a moment ago.
  EXPECT_LE(values.at("process_start_time_seconds"), Now() + 1);
  // Ten minutes of slack let a slow run pass, yet a value left in seconds since boot would fall
  // far outside.
  EXPECT_GT(values.at("process_start_time_seconds"), Now() - 600);

  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Holds as long as nothing else in the process opens or closes a descriptor between the two
  // collections.
  EXPECT_EQ(Collect(*collector).at("process_open_fds"), values.at("process_open_fds") + 1);
  ::close(fd);
}

TEST(RuntimeCollectorTest, CountsThreads) {
  // A sanitizer runtime may start a helper thread of its own with the first thread: let it.
  std::jthread([] {}).join();
  const auto collector = NewRuntimeCollector();
  const double before = Collect(*collector).at("process_threads");
  EXPECT_GE(before, 1);

  std::latch started(1);
  std::latch done(1);
  // The latches are declared before the thread, so they outlive it: the jthread joins first when
  // the scope ends.
  std::jthread thread([&] {
    started.count_down();
    done.wait();
  });
  started.wait();
  const auto values = Collect(*collector);
  // Released before the checks, since at() throws on a missing name and the jthread's join would
  // then wait for ever.
  done.count_down();
  EXPECT_EQ(values.at("process_threads"), before + 1);
  for (const char* heap : {"glibc_malloc_arena_bytes", "glibc_malloc_mmap_bytes",
                           "glibc_malloc_in_use_bytes", "glibc_malloc_free_bytes"}) {
    EXPECT_GE(values.at(heap), 0) << heap;
  }
}

}  // namespace
}  // namespace lib::prometheus
