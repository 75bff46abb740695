/*
 * Turns each log call into one line of text under a mutex and wakes whoever waits for it, so a
 * test can follow code that logs on other threads. The overrides all end in Add with a level word;
 * the f and ln forms of a level give the same prefix, and the context is ignored.
 */
#pragma once

// A platform-client logger for tests: keeps every line with its level.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/remote/logger.h"

namespace tools::remote::discovery_client::fake {

class RecordingLogger final : public Logger {
 public:
  void DebugfWithCtx(const base::Context&, std::string_view m) override { Add("debug", m); }
  void ErrorfWithCtx(const base::Context&, std::string_view m) override { Add("error", m); }
  void ErrorlnWithCtx(const base::Context&, std::string_view m) override { Add("error", m); }
  void InfofWithCtx(const base::Context&, std::string_view m) override { Add("info", m); }
  void InfolnWithCtx(const base::Context&, std::string_view m) override { Add("info", m); }
  void TracefWithCtx(const base::Context&, std::string_view m) override { Add("trace", m); }
  void WarningfWithCtx(const base::Context&, std::string_view m) override { Add("warning", m); }
  void WarninglnWithCtx(const base::Context&, std::string_view m) override { Add("warning", m); }

  // "level: message", in the order logged.
  std::vector<std::string> Lines() const {
    // Returns a copy, which stays valid while other threads go on logging.
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Waits until a line starts with `prefix`, at most `timeout`; returns whether one did.
  bool WaitForLine(std::string_view prefix,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping and scans from the first line, so a line logged
    // before the call counts too.
    return added_.wait_for(lock, timeout, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
    });
  }

 private:
  void Add(std::string_view level, std::string_view message) {
    {
      std::lock_guard lock(mu_);
      // Level "error" and message "refused" become "error: refused". Both views are copied, as
      // they need not outlive the call.
      lines_.push_back(std::string(level) + ": " + std::string(message));
    }
    added_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
};

}  // namespace tools::remote::discovery_client::fake
