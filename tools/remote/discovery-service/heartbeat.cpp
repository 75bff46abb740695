/*
 * Runs a callback on its own thread at evenly spaced deadlines until the context ends. Each
 * deadline is computed from the previous one rather than from the end of the beat, so slow beats
 * do not shift the schedule.
 */
#include "tools/remote/discovery-service/heartbeat.h"

#include <utility>

namespace tools::remote::discovery_service {

Heartbeat::Heartbeat(const base::Context& parent, std::chrono::nanoseconds period, Beat beat) {
  auto [ctx, cancel] = base::WithCancel(parent);
  cancel_ = std::move(cancel);
  task_ = std::jthread([ctx = std::move(ctx), period, beat = std::move(beat)] {
    auto due = std::chrono::steady_clock::now() + period;
    while (!ctx.WaitUntil(due)) {
      beat(ctx);
      due = NextTick(due, std::chrono::steady_clock::now(), period);
    }
  });
}

Heartbeat::~Heartbeat() {
  // Has to come before the join, since the thread leaves its loop only when its context ends.
  cancel_();
  // task_ joins as it is destroyed.
}

std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::nanoseconds period) {
  const auto next = due + period;
  if (next >= now) return next;
  // The division drops the remainder: due 0 s, period 30 s and now 100 s give next 30 s plus two
  // whole periods, so 90 s.
  return next + ((now - next) / period) * period;
}

}  // namespace tools::remote::discovery_service
