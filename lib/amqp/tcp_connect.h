#pragma once

// The TCP connection to the broker, opened by us rather than by rabbitmq-c so that a failure
// says why ("Connection refused") and the connect keeps to its deadline.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace lib::amqp {

// Tries each address of `host` in turn until one connects or the deadline passes. The socket is
// non-blocking (rabbitmq-c waits in poll itself) and sends without delay.
[[nodiscard]] base::Result<base::ScopedFd> ConnectTcp(
    const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace lib::amqp
