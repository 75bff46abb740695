#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "lib/log/level.h"
#include "lib/log/logger.h"
#include "lib/log/operations.h"
#include "lib/log/value.h"

namespace lib::log {

class LineWriter;

// A log record in the making: the logger it belongs to, fields, an optional fixed time and an
// optional request context. Entries are values: every With... returns a new entry, and emitting
// a record works on a private copy, so entries can be shared between threads.
class Entry : public LogOperations<Entry> {
 public:
  using Clock = std::chrono::system_clock;

  explicit Entry(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

  Entry WithField(std::string_view key, Value value) const;
  Entry WithFields(const Fields& fields) const;
  // Adds the field "error".
  Entry WithError(base::Error error) const;
  Entry WithContext(base::Context ctx) const;
  Entry WithTime(Clock::time_point time) const;
  Entry Dup() const { return *this; }

  // The entry as its logger's formatter writes it.
  [[nodiscard]] base::Result<std::string> String() const;
  [[nodiscard]] base::Result<std::string> Bytes() const { return String(); }
  bool HasCaller() const { return false; }

  // A writer each line of which becomes one record at info level, or at `level`.
  std::shared_ptr<LineWriter> Writer() const;
  std::shared_ptr<LineWriter> WriterLevel(Level level) const;

  // What formatters and hooks read of a record.
  const std::shared_ptr<Logger>& GetLogger() const { return logger_; }
  const Fields& Data() const { return data_; }
  Fields& Data() { return data_; }
  std::optional<Clock::time_point> Time() const { return time_; }
  Level GetLevel() const { return level_; }
  const std::string& Message() const { return message_; }
  const std::optional<base::Context>& Context() const { return context_; }

  // The line `formatter` made of this record, when a hook has had it made already: every hook of
  // one record writes the same line, and formats it only once.
  const std::string* FormattedBy(const Formatter* formatter) const {
    return formatted_.formatter == formatter && formatter != nullptr ? &formatted_.line : nullptr;
  }
  void KeepFormatted(const Formatter* formatter, std::string line) {
    formatted_.formatter = formatter;
    formatted_.line = std::move(line);
  }

  // For LogOperations.
  bool IsLevelEnabled(Level level) const { return logger_->IsLevelEnabled(level); }
  void Emit(Level level, std::string message) const;
  void Exit(int code) const { logger_->Exit(code); }

 private:
  std::shared_ptr<Logger> logger_;
  Fields data_;
  std::optional<Clock::time_point> time_;
  std::optional<base::Context> context_;
  Level level_ = Level::kPanic;
  std::string message_;

  // Not carried over by copies: a copy may be changed, and its line must be made anew.
  struct FormattedLine {
    FormattedLine() = default;
    FormattedLine(const FormattedLine&) {}
    FormattedLine(FormattedLine&&) noexcept = default;
    FormattedLine& operator=(const FormattedLine&) {
      formatter = nullptr;
      line.clear();
      return *this;
    }
    FormattedLine& operator=(FormattedLine&&) noexcept = default;
    ~FormattedLine() = default;

    const Formatter* formatter = nullptr;
    std::string line;
  };
  FormattedLine formatted_;
};

// What a panic-level record throws after it is written: it aborts the current operation, and the
// HTTP front's recovery layer catches it.
class PanicError : public std::exception {
 public:
  explicit PanicError(Entry record) : record_(std::move(record)) {}
  const char* what() const noexcept override { return record_.Message().c_str(); }
  const Entry& Record() const { return record_; }

 private:
  Entry record_;
};

}  // namespace lib::log
