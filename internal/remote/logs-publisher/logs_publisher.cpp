/*
 * Hands the connection on to the log producer's own factory and returns its publisher, or its
 * error with this package's prefix so that the failing layer shows in the text.
 */
#include "internal/remote/logs-publisher/logs_publisher.h"

namespace internal::remote::logs_publisher {

[[nodiscard]] base::Result<std::shared_ptr<tools::remote::logs_producer::LogsPublisher>>
NewLogsPublisher(std::shared_ptr<tools::rabbitmq::Connection> connection) {
  auto publisher = tools::remote::logs_producer::NewLogsPublisher(std::move(connection));
  if (!publisher) {
    return base::Fail(
        base::Wrap(publisher.error(), "logs_publisher NewLogsPublisher NewLogsPublisher failed"));
  }
  return publisher;
}

}  // namespace internal::remote::logs_publisher
