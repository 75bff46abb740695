/*
 * Builds one line from the local time, level and message and passes it to standard error in a
 * single call. No state is kept between calls, so no setup is needed.
 */
#include "lib/log/standard_logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/fd.h"
#include "lib/log/text_value.h"

namespace lib::log {
namespace {

std::string Rfc3339LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buffer;
  const long offset_minutes = local.tm_gmtoff / 60;
  if (offset_minutes == 0) return out + "Z";
  // The sign is split off because division and remainder both keep it: -210 minutes would give -3
  // and -30 instead of "-03:30".
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return out + fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                           magnitude % 60);
}

}  // namespace

void StandardLog(Level level, std::string_view message) {
  if (level > Level::kInfo) return;
  std::string line = "time=";
  AppendQuoted(line, Rfc3339LocalNow());
  line += " level=";
  line += LevelName(level);
  line += " msg=";
  AppendTextValue(line, message);
  line += '\n';
  base::WriteAll(STDERR_FILENO, line);
}

void StandardFatal(std::string_view message) {
  StandardLog(Level::kFatal, message);
  std::exit(1);
}

}  // namespace lib::log
