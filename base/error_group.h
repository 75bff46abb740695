#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base {

// Runs tasks on their own threads and collects the first error. The group context ends when the
// parent ends, when the first task returns an error, or when the group is finished with (Wait
// returned or the group is destroyed), so tasks that watch it stop together.
class ErrorGroup {
 public:
  explicit ErrorGroup(const Context& parent);
  ErrorGroup(const ErrorGroup&) = delete;
  ErrorGroup& operator=(const ErrorGroup&) = delete;
  // Ends the group context and joins every task.
  ~ErrorGroup();

  const Context& GroupContext() const { return ctx_; }

  // Starts `task` on its own thread; a task may start further tasks. A null task is ignored.
  void Go(std::function<Error()> task);

  // Joins every task, including those started while waiting, and returns the first error (empty
  // when none failed). Must not be called from one of the group's tasks.
  Error Wait();

 private:
  void JoinAll();

  Context ctx_;
  CancelFn cancel_;

  std::mutex join_mu_;  // one joiner at a time, so a second Wait returns only when all are done
  std::mutex mu_;
  std::vector<std::thread> threads_;
  Error first_;
};

}  // namespace base
