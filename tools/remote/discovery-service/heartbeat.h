#pragma once

// The heartbeat task: a thread that runs one beat per tick of a fixed-rate ticker.

#include <chrono>
#include <functional>
#include <thread>

#include "base/context.h"

namespace tools::remote::discovery_service {

class Heartbeat {
 public:
  using Beat = std::function<void(const base::Context& ctx)>;

  // Starts the task; the first beat comes one period from now. It ends when `parent` ends or when
  // the Heartbeat is destroyed. A beat receives the task's context.
  Heartbeat(const base::Context& parent, std::chrono::nanoseconds period, Beat beat);
  // Ends the task and joins it: a running beat's requests and waits give way at once.
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  base::CancelFn cancel_;
  std::jthread task_;
};

// When the tick after `due` comes, given that the beat of `due` ended at `now`. Ticks stay on
// their grid; of those that fell due during the beat one waits (and so comes at once), the rest
// are dropped, so beats never pile up after a long one.
std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::nanoseconds period);

}  // namespace tools::remote::discovery_service
