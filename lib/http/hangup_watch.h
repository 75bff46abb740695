#pragma once

#include <functional>
#include <mutex>

namespace lib::http {

// What to do when the client of a served connection hangs up: set by the worker serving it,
// called by the poller thread that sees the hang-up. All members are safe to call from any thread.
class HangupWatch {
 public:
  // What to call when the client hangs up (empty: nothing); called at once when it has already.
  void OnHangup(std::function<void()> on_hangup);
  // The client has gone: what was set, to be called by the caller (once; later hang-ups find
  // nothing).
  [[nodiscard]] std::function<void()> HungUp();
  // Forgets both what was set and an earlier hang-up: the connection waits for, or serves, a new
  // request.
  void Reset();

 private:
  std::mutex mu_;
  std::function<void()> on_hangup_;  // guarded by mu_
  bool hung_up_ = false;             // guarded by mu_
};

}  // namespace lib::http
