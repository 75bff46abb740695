#include "tools/remote/logs-producer/logs_publisher.h"

namespace tools::remote::logs_producer {

[[nodiscard]] base::Result<std::shared_ptr<LogsPublisher>> NewLogsPublisher(
    std::shared_ptr<rabbitmq::Connection> connection) {
  rabbitmq::ExchangeParams exchange;
  exchange.Name = kExchangeName;
  exchange.Kind = "topic";
  auto publisher =
      rabbitmq::NewPublisher(std::move(connection), std::move(exchange),
                             {rabbitmq::PublisherWithRetries(), rabbitmq::PublisherWithLogger({})});
  if (!publisher) {
    return base::Fail(
        base::Wrap(publisher.error(), "tools logs_producer NewLogsPublisher LogsPublisher failed"));
  }
  return std::make_shared<LogsPublisher>(std::move(*publisher));
}

}  // namespace tools::remote::logs_producer
