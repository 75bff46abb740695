/*
 * Each task's thread records its error under mu_ if it is the first, then cancels the group
 * context; JoinAll collects threads until none remain.
 */
#include "base/error_group.h"

#include <tuple>
#include <utility>

namespace base {

ErrorGroup::ErrorGroup(const Context& parent) { std::tie(ctx_, cancel_) = WithCancel(parent); }

ErrorGroup::~ErrorGroup() {
  cancel_();
  JoinAll();
}

void ErrorGroup::Go(std::function<Error()> task) {
  if (!task) return;
  std::lock_guard lock(mu_);
  threads_.emplace_back([this, task = std::move(task)] {
    Error err = task();
    if (!err) return;
    {
      std::lock_guard lock(mu_);
      if (first_) return;
      first_ = std::move(err);
    }
    cancel_();
  });
}

Error ErrorGroup::Wait() {
  JoinAll();
  cancel_();
  std::lock_guard lock(mu_);
  return first_;
}

void ErrorGroup::JoinAll() {
  std::lock_guard join_lock(join_mu_);
  for (;;) {
    std::vector<std::thread> batch;
    {
      // Joining happens without mu_, since running tasks need it to start others or record an
      // error.
      std::lock_guard lock(mu_);
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    for (std::thread& t : batch) t.join();
  }
}

}  // namespace base
