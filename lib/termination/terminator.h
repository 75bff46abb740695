#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/scoped_fd.h"
#include "lib/log/level.h"

namespace lib::termination {

// Blocks `signals` in the calling thread. Call it first thing in main, before any thread exists:
// threads inherit the mask, so only the Terminator's watcher ever sees these signals.
void BlockSignals(std::initializer_list<int> signals);

// A step of the graceful termination.
struct Hook {
  std::string name;
  int order = 0;                       // lower orders run first; hooks of one order run in parallel
  std::chrono::nanoseconds timeout{};  // how long termination waits for this hook
  // Receives a context that ends at the hook's timeout and is cancelled once the hook returns.
  std::function<void(const base::Context&)> run;
};

using Logger = std::function<void(lib::log::Level, std::string)>;

// Turns the first termination signal into the end of the application context and runs the
// termination hooks in order, each within its timeout and all within an overall limit.
// All members are safe to call from any thread.
class Terminator {
 public:
  // Starts a watcher of `signals`, which must already be blocked in every thread (BlockSignals).
  // The application context ends when the first of them arrives or when `parent` ends; later
  // signals are consumed and have no effect. Throws std::system_error when the watcher cannot be
  // set up (no file descriptors left).
  Terminator(const base::Context& parent, std::vector<int> signals);
  Terminator(const Terminator&) = delete;
  Terminator& operator=(const Terminator&) = delete;
  // Stops the watcher, ends the application context and waits for the hooks that overran their
  // timeout (their contexts have ended, so they are returning).
  ~Terminator();

  const base::Context& AppContext() const { return app_ctx_; }

  // Where the coordinator's own messages go; without a logger nothing is logged.
  void SetLogger(Logger log);

  // Registers a hook. Hooks added once termination has started, and hooks without a function,
  // are logged and ignored.
  void Add(Hook hook);

  // Blocks until `ctx` ends, then runs the hooks by ascending order. Each hook runs on its own
  // thread; the next order starts when every hook of this one has returned or reached its
  // timeout. A hook past its timeout is left running: termination goes on without it, and only
  // the destructor waits for it. Returns empty when all orders finished within `limit` of the
  // start of termination; otherwise returns "termination timed out after <limit>" as soon as the
  // limit passes, and the remaining hooks do not run. Only the first call runs the hooks; later
  // calls fail at once.
  base::Error Wait(const base::Context& ctx, std::chrono::nanoseconds limit);

 private:
  using Clock = std::chrono::steady_clock;
  struct Running;  // a hook started on its own thread
  using Orders = std::map<int, std::vector<Hook>>;

  void Watch();
  void Log(lib::log::Level level, std::string message);
  Running Start(const Hook& hook);
  // Waits for a hook until `until` and logs what became of it; false when it was still running
  // at the overall limit.
  bool Settle(Running& r, Clock::time_point until);
  // Logs the hooks of `from` and later orders as skipped and returns the timeout error.
  base::Error TimedOut(const Orders& orders, Orders::const_iterator from,
                       std::chrono::nanoseconds limit);

  base::Context app_ctx_;
  base::CancelFn cancel_;
  std::atomic<int> signal_{0};  // the signal that ended the application context; 0 while none

  std::mutex mu_;
  Logger log_;
  std::vector<Hook> hooks_;
  bool started_ = false;  // termination under way: hooks are no longer accepted
  std::atomic<bool> waited_{false};

  base::ScopedFd signal_fd_;
  base::ScopedFd stop_fd_;  // an eventfd that wakes the watcher to stop
  std::thread watcher_;
  std::vector<std::thread> overrunning_;  // hooks that outlived their timeout; touched by Wait only
};

}  // namespace lib::termination
