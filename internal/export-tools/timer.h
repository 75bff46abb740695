#pragma once

// Runs tasks at set times on one task of its own, so that a task never runs on, or waits for, a
// request's thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace internal::export_tools {

class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  Timer();
  // Drops the tasks not yet due and waits for a running one (the thread, the last member, is
  // stopped and joined first).
  ~Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Schedule(Clock::time_point when, std::function<void()> task);

 private:
  void Loop(const std::stop_token& stop);

  std::mutex mu_;
  std::condition_variable_any changed_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  std::jthread thread_;  // last: it stops and is joined before the members it uses go away
};

}  // namespace internal::export_tools
