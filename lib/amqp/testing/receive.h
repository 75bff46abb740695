#pragma once

// Waiting for what a connection reports, with a deadline instead of a sleep.

#include <chrono>
#include <optional>

#include "base/channel.h"
#include "base/context.h"

namespace lib::amqp::testing {

// What a queue gave within the time: a value, its end (closed and drained), or nothing yet.
template <class T>
struct Received {
  std::optional<T> value;
  bool closed = false;
};

template <class T>
Received<T> ReceiveWithin(base::Channel<T>& queue,
                          std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  Received<T> received;
  received.value = queue.Receive(ctx);
  received.closed = !received.value && !ctx.Done();
  cancel();
  return received;
}

}  // namespace lib::amqp::testing
