#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/log/logger.h"

namespace lib::log {

// Writes a record as one line of key=value pairs separated by single spaces:
//   time="2025-03-04 10:11:12" logLevel=info message="..." <fields sorted by key>
// The message pair is left out when the message is empty. A field named like one of the three
// fixed keys is written as "fields.<key>". Values follow AppendTextValue: bare when made of
// safe characters, otherwise quoted and escaped; empty values are written as nothing.
class TextFormatter : public Formatter {
 public:
  struct Options {
    std::string time_key = "time";
    std::string level_key = "logLevel";
    std::string message_key = "message";
    // The record's time as text; by default local time as "2006-01-02 15:04:05".
    std::function<std::string(std::chrono::system_clock::time_point)> format_time;
  };

  TextFormatter();
  explicit TextFormatter(Options options);

  [[nodiscard]] base::Result<std::string> Format(Entry& entry) const override;

 private:
  Options options_;
};

// Local time as "2006-01-02 15:04:05".
std::string FormatLocalDateTime(std::chrono::system_clock::time_point time);

}  // namespace lib::log
