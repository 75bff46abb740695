#include "internal/export-tools/timer.h"

#include <utility>

namespace internal::export_tools {

Timer::Timer() : thread_([this](const std::stop_token& stop) { Loop(stop); }) {}

void Timer::Schedule(Clock::time_point when, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.emplace(when, std::move(task));
  }
  changed_.notify_one();
}

void Timer::Loop(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (tasks_.empty()) {
      changed_.wait(lock, stop, [&] { return !tasks_.empty(); });
      continue;
    }
    const auto when = tasks_.begin()->first;
    if (Clock::now() < when) {
      // Wakes early when an earlier task is scheduled or the timer stops.
      changed_.wait_until(lock, stop, when,
                          [&] { return tasks_.empty() || tasks_.begin()->first < when; });
      continue;
    }
    auto task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    lock.unlock();
    // A task that throws (its log line out of memory, say) must not end the process from here.
    try {
      task();
    } catch (...) {
    }
    lock.lock();
  }
}

}  // namespace internal::export_tools
