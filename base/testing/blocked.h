#pragma once

// For tests that must act on a thread only once it waits (a receiver to wake, a join to release, a
// read to abort): the kernel says when a thread is blocked, so the test waits for that with a
// deadline instead of guessing how long the thread takes to get there.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace base::testing {

// The kernel's id of the calling thread.
inline pid_t CurrentThreadId() { return gettid(); }

// Whether thread `tid` of this process is blocked in the kernel (on a lock, a condition, a join or
// a poll: state S). A thread that has ended counts as blocked.
inline bool IsBlocked(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  if (!file) return true;
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // "tid (name) S ...": the state follows the name, which may itself hold parentheses.
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] == 'S';
}

// Waits until thread `tid` of this process is blocked, at most `timeout`; true when it was.
inline bool WaitUntilBlocked(pid_t tid,
                             std::chrono::nanoseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!IsBlocked(tid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Waits until every other thread of this process is blocked (the helpers have done all they could
// with what they were given), at most `timeout`; true when they were.
inline bool WaitUntilOthersBlocked(std::chrono::nanoseconds timeout = std::chrono::seconds(5)) {
  const pid_t self = CurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool all = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      if (tid != self && !IsBlocked(tid)) {
        all = false;
        break;
      }
    }
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

}  // namespace base::testing
