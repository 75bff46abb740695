/*
 * Reads process and boot figures from the kernel's text files under /proc. The readers load a
 * whole file and then parse it from memory; ParseProcStat works on text alone, so it can be fed
 * any sample. A file that can't be opened, a missing field or a number with stray characters
 * becomes an error result, not a zero.
 */
#include "lib/prometheus/proc_stat.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lib::prometheus {
namespace {

base::Result<std::string> ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Fail(base::Error::New(fmt::format("open {}: {}", path, std::strerror(errno))));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The whole text must be digits: "12x", "-1" and "" fail. `out` may still have been written on
// failure, as 12 for "12x", so callers must not use it then.
bool ParseUint(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

base::Result<ProcStat> ParseProcStat(std::string_view text) {
  const auto malformed = [](std::string_view why) {
    return base::Fail(base::Error::New(fmt::format("malformed process stat: {}", why)));
  };
  // For "7 (a) b) S 1" the first ')' would end the name too early; the last one leaves "S 1".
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
  // Field 14 is fields[11], and field 24 needs at least 22 entries. An n below 3 would wrap around
  // to a huge index and be refused by the bound.
  const auto field = [&fields](std::size_t n, std::uint64_t& out) {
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

base::Result<ProcStat> ReadProcSelfStat() {
  auto text = ReadWholeFile("/proc/self/stat");
  if (!text) return base::Fail(text.error());
  return ParseProcStat(*text);
}

base::Result<std::uint64_t> ReadBootTime() {
  auto text = ReadWholeFile("/proc/stat");
  if (!text) return base::Fail(text.error());
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::uint64_t btime = 0;
    // The 6 skips the prefix with its space; getline has already taken the newline, which
    // ParseUint would refuse.
    if (line.starts_with("btime ") && ParseUint(std::string_view(line).substr(6), btime)) {
      return btime;
    }
  }
  return base::Fail(base::Error::New("/proc/stat has no btime line"));
}

}  // namespace lib::prometheus
