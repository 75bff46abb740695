#pragma once

#include <memory>

#include "base/error.h"
#include "tools/rabbitmq/connection.h"
#include "tools/remote/logs-producer/logs_publisher.h"

namespace internal::remote::logs_publisher {

// This connector's log publisher on `connection`; errors wrapped as
// "logs_publisher NewLogsPublisher NewLogsPublisher failed".
[[nodiscard]] base::Result<std::shared_ptr<tools::remote::logs_producer::LogsPublisher>>
NewLogsPublisher(std::shared_ptr<tools::rabbitmq::Connection> connection);

}  // namespace internal::remote::logs_publisher
