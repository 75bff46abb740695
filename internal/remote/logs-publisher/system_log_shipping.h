#pragma once

// Shipping the system logger's records to RabbitMQ, once the service is registered.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "tools/rabbitmq/connection.h"

namespace internal::remote::logs_publisher {

// After registration: log file, standard output and RabbitMQ over `connection` (routing key
// "logstash.<service name>.system"), with the registration id. When the log publisher cannot be
// built, a fatal record "Fail to initialize logPublisher, error: …" ends the process.
void InitializeSystemLogger(std::string_view log_path, std::string_view service_name,
                            std::string_view service_version, std::uint32_t level,
                            std::shared_ptr<tools::rabbitmq::Connection> connection,
                            std::uint64_t instance_id);

// At the end of the process: stops shipping records to RabbitMQ, giving the queued ones until
// `limit` to go out (their count is written to standard error when some could not), and keeps the
// log file and standard output. Returns how many records could not go out; does nothing when
// nothing is shipped.
std::size_t StopLogShipping(std::chrono::nanoseconds limit);

}  // namespace internal::remote::logs_publisher
