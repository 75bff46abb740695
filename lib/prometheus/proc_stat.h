#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace lib::prometheus {

// The figures of /proc/<pid>/stat the collectors use, in the kernel's units.
struct ProcStat {
  std::uint64_t user_ticks = 0;    // utime, clock ticks
  std::uint64_t system_ticks = 0;  // stime, clock ticks
  std::uint64_t threads = 0;
  std::uint64_t start_ticks = 0;  // start time after boot, clock ticks
  std::uint64_t virtual_bytes = 0;
  std::uint64_t resident_pages = 0;
};

// Parses the text of /proc/<pid>/stat. The command name may hold anything, spaces and
// parentheses included: the fields after it are found from its last ')'.
base::Result<ProcStat> ParseProcStat(std::string_view text);

// /proc/self/stat of the running process.
base::Result<ProcStat> ReadProcSelfStat();

// The system's boot time in seconds since the Unix epoch ("btime" of /proc/stat).
base::Result<std::uint64_t> ReadBootTime();

}  // namespace lib::prometheus
