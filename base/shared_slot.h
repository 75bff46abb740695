#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace base {

// A shared_ptr that one thread may replace while others read it: a reader gets either the old or
// the new value, never a torn one. (std::atomic<std::shared_ptr> would do, but its lock-bit
// implementation in this standard library is invisible to ThreadSanitizer.)
template <class T>
class SharedSlot {
 public:
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> Load() const {
    std::shared_lock lock(mu_);
    return value_;
  }

  void Store(std::shared_ptr<T> value) {
    {
      std::unique_lock lock(mu_);
      value_.swap(value);
    }
    // The old value is released here, outside the lock.
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace base
