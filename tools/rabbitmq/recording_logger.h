/*
 * Turns each logging call into a Line of level and text, appended under mu_ by Add. The two
 * variants of a level share one name, so InfofWithCtx and InfolnWithCtx both store "info"; the
 * context is dropped. Readers take the same mutex, and WaitFor sleeps on added_, which Add signals
 * after each append, so a test can wait for text logged by another thread.
 */
#pragma once

// A rabbitmq Logger for tests: keeps every line with its level and lets a test wait for one.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/rabbitmq/logger.h"

namespace tools::rabbitmq {

class RecordingLogger final : public Logger {
 public:
  struct Line {
    std::string level;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  void ErrorfWithCtx(const base::Context&, std::string_view m) override { Add("error", m); }
  void InfofWithCtx(const base::Context&, std::string_view m) override { Add("info", m); }
  void InfolnWithCtx(const base::Context&, std::string_view m) override { Add("info", m); }
  void TracefWithCtx(const base::Context&, std::string_view m) override { Add("trace", m); }
  void WarningfWithCtx(const base::Context&, std::string_view m) override { Add("warning", m); }
  void WarninglnWithCtx(const base::Context&, std::string_view m) override { Add("warning", m); }

  // A snapshot by value, so it stays valid while other threads go on logging.
  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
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

 private:
  void Add(std::string_view level, std::string_view text) {
    std::lock_guard lock(mu_);
    lines_.push_back({std::string(level), std::string(text)});
    added_.notify_all();
  }

  // Compares the whole text, not a part of it, and ignores the level. The caller must hold mu_.
  std::size_t CountLocked(std::string_view text) const {
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& line) { return line.text == text; });
  }

  // mutable, because the const readers lock it.
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<Line> lines_;
};

}  // namespace tools::rabbitmq
