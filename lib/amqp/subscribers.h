#pragma once

// The close and blocked subscribers of one connection. Every send is a TrySend: the I/O thread
// never waits for a subscriber. Safe to call from any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/channel.h"
#include "base/error.h"

namespace lib::amqp {

class Subscribers {
 public:
  // After End, a new close subscriber gets the end at once and a blocked subscriber is closed.
  void AddClose(std::shared_ptr<base::Channel<base::Error>> queue);
  void AddBlocked(std::shared_ptr<base::Channel<bool>> queue);

  void Blocked(bool blocked);
  // Reports the end once: the error (empty for a clean close) then closes every queue.
  void End(const base::Error& error);
  bool Ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  static void Report(base::Channel<base::Error>& queue, const base::Error& error);

  mutable std::mutex mu_;
  std::atomic<bool> ended_{false};
  base::Error end_error_;
  std::vector<std::shared_ptr<base::Channel<base::Error>>> close_;
  std::vector<std::shared_ptr<base::Channel<bool>>> blocked_;
};

}  // namespace lib::amqp
