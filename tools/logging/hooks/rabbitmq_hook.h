#pragma once

// Ships every record, as its log file line, to the "logstash" exchange. Fire only queues the line:
// one shipping task publishes the queue in order, so a broker outage delays the records instead of
// stalling every task that logs. Only a full queue makes Fire wait — for room, or for the record's
// context to end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/context.h"
#include "lib/log/logger.h"
#include "tools/remote/logs-producer/logs_publisher.h"

namespace tools::logging::hooks {

inline constexpr std::size_t kShippingQueueCapacity = 10'000;
// The most records, and about the most bytes, the shipping task publishes in one batch.
inline constexpr std::size_t kShippingBatchRecords = 512;
inline constexpr std::size_t kShippingBatchBytes = 256 << 10;
// How long the shipping task waits for more records after the first of a batch.
inline constexpr std::chrono::microseconds kShippingLinger{1000};

class RabbitmqHook : public lib::log::Hook {
 public:
  // `key`: the routing key of every record.
  RabbitmqHook(std::shared_ptr<remote::logs_producer::LogsPublisher> publisher, std::string key,
               std::size_t queue_capacity = kShippingQueueCapacity);
  // Stops at once (Stop with no time left) unless Stop ran.
  ~RabbitmqHook() override;

  std::vector<lib::log::Level> Levels() const override { return lib::log::AllLevels(); }
  base::Error Fire(lib::log::Entry& entry) override;

  // Refuses further records, gives the queued ones until `limit` to go out, then stops the
  // shipping task and closes the publisher. What could not go out is counted on standard error.
  // Returns that count. Later calls return 0.
  std::size_t Stop(std::chrono::nanoseconds limit);

 private:
  void Ship();

  const std::shared_ptr<remote::logs_producer::LogsPublisher> publisher_;
  const std::string key_;
  base::Channel<std::string> queue_;
  // Ends when Stop's limit has passed: the publish in flight then gives up.
  base::Context ship_ctx_;
  base::CancelFn cancel_shipping_;
  std::mutex stop_mu_;  // one Stop at a time
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;          // the shipping task has ended; guarded by done_mu_
  std::size_t unshipped_ = 0;  // written by the shipping task before it ends
  std::jthread shipper_;
};

}  // namespace tools::logging::hooks
