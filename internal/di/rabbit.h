#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "tools/rabbitmq/connection.h"

namespace internal::di {

// "amqp://user:password@host:port/vhost", each part inserted as configured; an IPv6 host goes in
// brackets. It holds the password: never log it.
std::string rabbitURL(const config::RabbitMqConfig& rabbit);

// Dials the broker (10 s heartbeat, locale "en_US") and wraps the connection in the reconnecting
// Connection, which re-dials with the same settings and logs through the current system logger.
[[nodiscard]] base::Result<std::shared_ptr<tools::rabbitmq::Connection>> provideRabbit(
    const config::RabbitMqConfig& rabbit);

}  // namespace internal::di
