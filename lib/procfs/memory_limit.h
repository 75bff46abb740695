#pragma once

// How much memory this process can have: the machine's, or less when its cgroup sets a limit.

#include <cstdint>
#include <string>

namespace lib::procfs {

// The smaller of the machine's memory and the memory limit of the process's cgroup, in bytes;
// never 0. Reads MemTotal of /proc/meminfo and, for each cgroup of /proc/self/cgroup that can
// hold a memory limit (the v2 hierarchy, line "0::path"; the v1 controller "memory"), the limit
// of that cgroup and of each cgroup above it under /sys/fs/cgroup, so that a limit set on a
// parent counts and a container that sees its own cgroup as the root finds it there. "max", a
// limit at or above the machine's memory and unreadable files mean no limit. Without MemTotal the
// machine's memory is the physical pages times the page size; were that unknown too and no
// limit found, the largest value.
std::uint64_t MachineMemoryLimit();

// The same with the files of /proc under `proc_root` and the cgroup hierarchies under
// `cgroup_root` (v2 at its top, v1 in its "memory" folder).
std::uint64_t MachineMemoryLimitUnder(const std::string& proc_root, const std::string& cgroup_root);

}  // namespace lib::procfs
