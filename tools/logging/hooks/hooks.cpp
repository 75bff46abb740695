#include "tools/logging/hooks/hooks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "base/fd.h"
#include "lib/log/entry.h"

namespace tools::logging::hooks {
[[nodiscard]] base::Result<std::string> FormatRecord(lib::log::Entry& entry) {
  const auto formatter = entry.GetLogger()->GetFormatter();
  if (!formatter) return base::Fail(base::Error::New("no formatter"));
  if (const std::string* line = entry.FormattedBy(formatter.get())) return *line;
  auto line = formatter->Format(entry);
  if (line) entry.KeepFormatted(formatter.get(), *line);
  return line;
}

base::Error FileHook::Fire(lib::log::Entry& entry) {
  auto line = FormatRecord(entry);
  if (!line) return line.error();
  auto written = file_->Write(*line);
  return written ? base::Error() : written.error();
}

base::Error StdoutHook::Fire(lib::log::Entry& entry) {
  auto line = FormatRecord(entry);
  if (!line) return line.error();
  // One record, one uninterrupted write: a pipe keeps large writes of two threads apart only
  // when they do not overlap. Shared by every hook instance, as standard output is.
  static std::mutex stdout_mu;
  std::lock_guard lock(stdout_mu);
  if (base::WriteAll(STDOUT_FILENO, *line) < line->size()) {
    return base::Error::New(std::string("write /dev/stdout: ") + std::strerror(errno));
  }
  return {};
}

lib::log::RotatingFileOptions LogFileOptions(std::string_view path) {
  lib::log::RotatingFileOptions options;
  options.filename = std::string(path);
  options.max_size = 524'288'000;
  options.max_backups = 3;
  options.max_age = std::chrono::hours(28 * 24);
  options.compress = true;
  return options;
}

std::shared_ptr<lib::log::RotatingFile> LogFile(std::string_view path) {
  static std::mutex mu;
  // Allocated and not deleted, so threads that still log during process exit do not meet a
  // destroyed map.
  static auto* files = new std::map<std::string, std::shared_ptr<lib::log::RotatingFile>>();
  std::lock_guard lock(mu);
  // A new path gets an empty pointer here, which the next line fills.
  auto& file = (*files)[std::string(path)];
  if (!file) file = std::make_shared<lib::log::RotatingFile>(LogFileOptions(path));
  return file;
}

}  // namespace tools::logging::hooks
