#pragma once

// A level logger of the interface `L` for tests: keeps every record with its level, and lets a
// test wait for one.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/level_logger.h"

namespace lib::log::testing {

template <class L>
class RecordingLogger final : public L {
 public:
  struct Line {
    std::string level;  // "info", "warning", ...
    std::string text;
    bool operator==(const Line&) const = default;
  };

  void Log(const base::Context&, Level level, std::string_view message) override {
    {
      std::lock_guard lock(mu_);
      lines_.push_back({std::string(LevelName(level)), std::string(message)});
    }
    added_.notify_all();
  }

  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Line& line : Lines()) texts.push_back(line.text);
    return texts;
  }

  // Each line as "level: text", in the order logged.
  std::vector<std::string> LevelLines() const {
    std::vector<std::string> joined;
    for (const Line& line : Lines()) joined.push_back(line.level + ": " + line.text);
    return joined;
  }

  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

  std::size_t Count(std::string_view text) const {
    std::lock_guard lock(mu_);
    return CountLocked(text);
  }

  // Waits until `text` has been logged at least `times` times; false when `timeout` passed first.
  bool WaitFor(std::string_view text, std::size_t times, std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mu_);
    return added_.wait_for(lock, timeout, [&] { return CountLocked(text) >= times; });
  }

  // Waits until a line's "level: text" starts with `prefix`; false when `timeout` passed first.
  bool WaitForLine(std::string_view prefix,
                   std::chrono::nanoseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return added_.wait_for(lock, timeout, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
        return (line.level + ": " + line.text).starts_with(prefix);
      });
    });
  }

 private:
  std::size_t CountLocked(std::string_view text) const {
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& line) { return line.text == text; });
  }

  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<Line> lines_;
};

}  // namespace lib::log::testing
