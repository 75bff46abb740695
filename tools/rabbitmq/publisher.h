#pragma once

// Publishes to one exchange over one channel of a Connection. Declares the exchange (and, when
// asked, a queue and its binding) on start and again after every reconnection; retries failed
// publishes with the sigmoid back-off when asked to; counts consecutive failures.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "lib/amqp/amqp.h"
#include "tools/rabbitmq/connection.h"
#include "tools/rabbitmq/logger.h"
#include "tools/rabbitmq/params.h"

namespace tools::rabbitmq {

// What the options of NewPublisher set.
struct PublisherSettings {
  bool retryPublish = false;
  LoggerConfig loggerCfg{DefaultLogger(), {}};
  std::chrono::nanoseconds maxTimeout = std::chrono::seconds(15);
  bool withTraceInjection = false;
  bool declareQueue = false;
  QueueParams queueParams;
  std::string bindingKey;
};
using PublisherOption = std::function<void(PublisherSettings&)>;

// Failed publishes are retried with back-off until they succeed, the caller's context ends, or the
// publisher's watcher has ended.
PublisherOption PublisherWithRetries();
// Replaces the logger configuration whole; an absent logger means nopLogger.
PublisherOption PublisherWithLogger(LoggerConfig config);
// Writes the caller's trace context into the message headers.
PublisherOption PublisherWithTraceInjection();
// Also declares `queue` and binds it to the exchange with `binding_key`.
PublisherOption PublisherWithQueue(QueueParams queue, std::string binding_key);

class Publisher {
 public:
  virtual ~Publisher() = default;
  // Publishes `message` (its headers gain the trace context when trace injection is on) to the
  // exchange with `key`; returns once the frames are handed to the broker connection.
  virtual base::Error Publish(const base::Context& ctx, const std::string& key, bool mandatory,
                              bool immediate, lib::amqp::Publishing message) = 0;
  // Publishes `messages` in order as Publish would, with one hand-over to the connection's I/O
  // thread per attempt instead of one per message; a failed attempt is retried from the first
  // message that did not go out. Returns how many went out, and the error that stopped the rest.
  virtual lib::amqp::PublishedBatch PublishBatch(const base::Context& ctx, const std::string& key,
                                                 bool mandatory, bool immediate,
                                                 std::vector<lib::amqp::Publishing> messages) = 0;
  // More than 10 failed attempts in a row.
  virtual bool Broken() const = 0;
  // Stops the watcher and closes the channel; called at most once.
  virtual base::Error Close() = 0;
};

// Opens the channel and declares the exchange; on failure no watcher is started and the error is
// wrapped as "tools rabbitmq NewPublisher prepareChannelAndTransport failed".
[[nodiscard]] base::Result<std::shared_ptr<Publisher>> NewPublisher(
    std::shared_ptr<Connection> connection, ExchangeParams exchange,
    const std::vector<PublisherOption>& options = {});

}  // namespace tools::rabbitmq
