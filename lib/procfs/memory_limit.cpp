#include "lib/procfs/memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "lib/procfs/proc_stat.h"

namespace lib::procfs {
namespace {

std::optional<std::uint64_t> ParseUint(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::optional<std::uint64_t> PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// A limit file's number; "max", 0 and anything unreadable are no limit.
std::optional<std::uint64_t> ReadLimit(const std::string& path) {
  const auto text = base::ReadWholeFile(path);
  if (!text) return std::nullopt;
  const auto value = ParseUint(TrimRight(*text));
  if (!value || *value == 0) return std::nullopt;
  return value;
}

// The smallest limit in `file` of the cgroup at `path` under `hierarchy` and of the cgroups
// above it, up to the hierarchy's top. A path that climbs out of the hierarchy (a cgroup outside
// our cgroup namespace shows as "/../..") names nothing below the top, so only the top is read.
std::optional<std::uint64_t> LowestLimitUpFrom(const std::string& hierarchy, std::string_view path,
                                               std::string_view file) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (part == "..") {
      parts.clear();
      break;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  std::optional<std::uint64_t> lowest;
  for (std::size_t depth = parts.size() + 1; depth-- > 0;) {
    std::string dir = hierarchy;
    for (std::size_t i = 0; i < depth; ++i) (dir += '/') += parts[i];
    const auto limit = ReadLimit(dir + '/' + std::string(file));
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
  }
  return lowest;
}

bool ListsController(std::string_view controllers, std::string_view name) {
  while (true) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    controllers.remove_prefix(comma + 1);
  }
}

// The lowest memory limit of the process's cgroups, v2 and v1 alike.
std::optional<std::uint64_t> CgroupLimit(const std::string& proc_root,
                                         const std::string& cgroup_root) {
  const auto text = base::ReadWholeFile(proc_root + "/self/cgroup");
  if (!text) return std::nullopt;
  std::optional<std::uint64_t> lowest;
  for (const std::string_view line : Lines(*text)) {
    // "hierarchy-id:controller,list:path"; the path may itself hold ':'.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    std::optional<std::uint64_t> limit;
    if (id == "0" && controllers.empty()) {
      limit = LowestLimitUpFrom(cgroup_root, path, "memory.max");
    } else if (ListsController(controllers, "memory")) {
      limit = LowestLimitUpFrom(cgroup_root + "/memory", path, "memory.limit_in_bytes");
    }
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
  }
  return lowest;
}

}  // namespace

std::uint64_t MachineMemoryLimitUnder(const std::string& proc_root,
                                      const std::string& cgroup_root) {
  std::optional<std::uint64_t> machine;
  if (auto total = ReadMemTotal(proc_root + "/meminfo"); total && *total > 0) {
    machine = *total;
  } else {
    machine = PhysicalMemory();
  }
  const std::optional<std::uint64_t> cgroup = CgroupLimit(proc_root, cgroup_root);
  if (machine && cgroup) return std::min(*machine, *cgroup);
  if (machine) return *machine;
  if (cgroup) return *cgroup;
  // Nothing tells the size; claim no bound rather than a made-up one.
  return std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t MachineMemoryLimit() { return MachineMemoryLimitUnder("/proc", "/sys/fs/cgroup"); }

}  // namespace lib::procfs
