#pragma once

// The error values of the client layer: the broker's exceptions and rabbitmq-c's own failures.

#include <string_view>

#include "base/error.h"

namespace lib::amqp {

// "Exception (<code>) Reason: \"<text>\"", as the broker's connection.close or channel.close said.
base::Error BrokerError(int code, std::string_view text);

// A failure rabbitmq-c reports as a status code (socket errors, timeouts, bad frames).
base::Error LibraryError(int status);

}  // namespace lib::amqp
