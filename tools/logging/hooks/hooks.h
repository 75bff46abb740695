#pragma once

#include <memory>
#include <string_view>

#include "lib/log/logger.h"
#include "lib/log/rotating_file.h"

namespace tools::logging::hooks {

// The record as its logger's formatter chain writes it: what every destination receives.
[[nodiscard]] base::Result<std::string> FormatRecord(lib::log::Entry& entry);

// Writes every record, formatted by its logger's formatter chain, to a rotating log file in one
// write.
class FileHook : public lib::log::Hook {
 public:
  explicit FileHook(std::shared_ptr<lib::log::RotatingFile> file) : file_(std::move(file)) {}
  std::vector<lib::log::Level> Levels() const override { return lib::log::AllLevels(); }
  base::Error Fire(lib::log::Entry& entry) override;

 private:
  std::shared_ptr<lib::log::RotatingFile> file_;
};

// Writes every record, formatted by its logger's formatter chain, to standard output in one
// write.
class StdoutHook : public lib::log::Hook {
 public:
  std::vector<lib::log::Level> Levels() const override { return lib::log::AllLevels(); }
  base::Error Fire(lib::log::Entry& entry) override;
};

// The service's log file settings: rotate past 500 MiB, keep 3 gzip-compressed backups for at most
// 28 days.
lib::log::RotatingFileOptions LogFileOptions(std::string_view path);

// The one rotating writer of `path`, made with LogFileOptions on first use: loggers set up one
// after the other append to, and rotate, the same file through one writer.
std::shared_ptr<lib::log::RotatingFile> LogFile(std::string_view path);

}  // namespace tools::logging::hooks
