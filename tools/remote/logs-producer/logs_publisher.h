#pragma once

// The publisher of the service's log records: the topic exchange "logstash", declared on start and
// after every reconnection, publishes retried until they go out.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "lib/amqp/amqp.h"
#include "tools/rabbitmq/connection.h"
#include "tools/rabbitmq/publisher.h"

namespace tools::remote::logs_producer {

inline constexpr char kExchangeName[] = "logstash";

class LogsPublisher {
 public:
  explicit LogsPublisher(std::shared_ptr<rabbitmq::Publisher> publisher)
      : Publisher(std::move(publisher)) {}
  virtual ~LogsPublisher() = default;

  virtual base::Error Publish(const base::Context& ctx, const std::string& key, bool mandatory,
                              bool immediate, lib::amqp::Publishing message) {
    return Publisher->Publish(ctx, key, mandatory, immediate, std::move(message));
  }
  virtual lib::amqp::PublishedBatch PublishBatch(const base::Context& ctx, const std::string& key,
                                                 bool mandatory, bool immediate,
                                                 std::vector<lib::amqp::Publishing> messages) {
    return Publisher->PublishBatch(ctx, key, mandatory, immediate, std::move(messages));
  }
  virtual bool Broken() const { return Publisher->Broken(); }
  virtual base::Error Close() { return Publisher->Close(); }

  const std::shared_ptr<rabbitmq::Publisher> Publisher;
};

// A publisher with retries that logs nothing; errors wrapped as
// "tools logs_producer NewLogsPublisher LogsPublisher failed".
[[nodiscard]] base::Result<std::shared_ptr<LogsPublisher>> NewLogsPublisher(
    std::shared_ptr<rabbitmq::Connection> connection);

}  // namespace tools::remote::logs_producer
