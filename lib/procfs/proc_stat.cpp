/*
 * Turns text files under /proc into numbers, reporting failures as base::Result errors. Files of
 * keyed lines go through ReadKeyedNumber, which loads the file and lets FindKeyedNumber pick the
 * line; the process stat text is instead split into positional fields by ParseProcStat. Both paths
 * accept a number only through ParseUint. ProcStat keeps ticks and pages as read, and its methods
 * convert them on demand with sysconf.
 */
#include "lib/procfs/proc_stat.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "base/fd.h"

namespace lib::procfs {
namespace {

// True only when the whole text is one decimal number that fits 64 bits. "12kB" gives false but
// has already put 12 in `out`, so `out` counts only on true.
bool ParseUint(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The value of the first line that starts with `key` and a blank, read as an unsigned number.
bool FindKeyedNumber(std::string_view text, std::string_view key, std::uint64_t& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The blank after the key keeps "btime" from matching a longer word; the size test comes first
    // so that the index stays in range.
    if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ' ') continue;
    line.remove_prefix(key.size());
    // With nothing but blanks after the key the search gives npos, which min turns into an empty
    // rest that ParseUint rejects.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return ParseUint(line.substr(0, line.find(' ')), out);
  }
  return false;
}

// The number on the line of the file at `path` that starts with `key`.
[[nodiscard]] base::Result<std::uint64_t> ReadKeyedNumber(const std::string& path,
                                                          std::string_view key) {
  auto text = base::ReadWholeFile(path);
  if (!text) return base::Fail(text.error());
  std::uint64_t value = 0;
  if (!FindKeyedNumber(*text, key, value)) {
    return base::Fail(base::Error::New(fmt::format("{} has no {} line", path, key)));
  }
  return value;
}

}  // namespace

double TicksPerSecond() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }

double ProcStat::CpuSeconds() const {
  return static_cast<double>(user_ticks + system_ticks) / TicksPerSecond();
}

std::uint64_t ProcStat::ResidentBytes() const {
  return resident_pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

[[nodiscard]] base::Result<ProcStat> ParseProcStat(std::string_view text) {
  const auto malformed = [](std::string_view why) {
    return base::Fail(base::Error::New(fmt::format("malformed process stat: {}", why)));
  };
  const std::size_t comm_end = text.rfind(')');
  if (comm_end == std::string_view::npos) return malformed("no command name");
  // Fields from the third on (state, ppid, ...), so field n of proc(5) is fields[n - 3].
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(comm_end + 1);
  while (true) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  const auto field = [&fields](std::size_t n, std::uint64_t& out) {
    // Field 14 is fields[11]; the size test turns a short line into a failure instead of a read
    // past the end.
    return n - 3 < fields.size() && ParseUint(fields[n - 3], out);
  };
  ProcStat stat;
  if (!field(14, stat.user_ticks) || !field(15, stat.system_ticks) || !field(20, stat.threads) ||
      !field(22, stat.start_ticks) || !field(23, stat.virtual_bytes) ||
      !field(24, stat.resident_pages)) {
    return malformed("missing or non-numeric fields");
  }
  return stat;
}

[[nodiscard]] base::Result<ProcStat> ReadProcSelfStat() {
  auto text = base::ReadWholeFile("/proc/self/stat");
  if (!text) return base::Fail(text.error());
  return ParseProcStat(*text);
}

[[nodiscard]] base::Result<std::uint64_t> ReadBootTime() {
  return ReadKeyedNumber("/proc/stat", "btime");
}

[[nodiscard]] base::Result<std::uint64_t> ReadMemTotal(const std::string& meminfo) {
  auto kib = ReadKeyedNumber(meminfo, "MemTotal:");
  if (!kib) return kib;
  // The file counts in units of 1024 bytes, so "MemTotal: 2048 kB" becomes 2097152.
  return *kib * 1024;
}

}  // namespace lib::procfs
