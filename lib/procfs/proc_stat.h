#pragma once

// Readings of the running process and the machine from /proc.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lib::procfs {

// The figures of /proc/<pid>/stat that we use, in the kernel's units.
struct ProcStat {
  std::uint64_t user_ticks = 0;    // utime, clock ticks
  std::uint64_t system_ticks = 0;  // stime, clock ticks
  std::uint64_t threads = 0;
  std::uint64_t start_ticks = 0;  // start time after boot, clock ticks
  std::uint64_t virtual_bytes = 0;
  std::uint64_t resident_pages = 0;

  // User and system CPU time together, in seconds.
  double CpuSeconds() const;
  std::uint64_t ResidentBytes() const;
};

// Parses the text of /proc/<pid>/stat. The command name may hold anything, spaces and
// parentheses included: the fields after it are found from its last ')'.
[[nodiscard]] base::Result<ProcStat> ParseProcStat(std::string_view text);

// /proc/self/stat of the running process.
[[nodiscard]] base::Result<ProcStat> ReadProcSelfStat();

// The system's boot time in seconds since the Unix epoch ("btime" of /proc/stat).
[[nodiscard]] base::Result<std::uint64_t> ReadBootTime();

// The machine's physical memory in bytes ("MemTotal" of /proc/meminfo, or of the meminfo file at
// `meminfo`).
[[nodiscard]] base::Result<std::uint64_t> ReadMemTotal(
    const std::string& meminfo = "/proc/meminfo");

// Clock ticks per second, the unit of the tick figures.
double TicksPerSecond();

}  // namespace lib::procfs
