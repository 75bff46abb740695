#pragma once

// The delivery queue of one consumer as the I/O thread feeds it. The I/O thread never waits for
// a consumer: what does not fit into the queue waits in a backlog, in order, and moves on as the
// consumer takes deliveries.

#include <cstddef>
#include <deque>
#include <memory>

#include "base/channel.h"
#include "lib/amqp/amqp.h"

namespace lib::amqp {

class ConsumerQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  ConsumerQueue() : queue_(std::make_shared<base::Channel<Delivery>>(kCapacity)) {}

  const std::shared_ptr<base::Channel<Delivery>>& Queue() const { return queue_; }

  void Push(Delivery delivery);
  // Moves what fits from the backlog into the queue; closes the queue once the backlog is empty
  // and CloseWhenDrained was called. True when nothing is left to move.
  bool Flush();
  // The consumer was cancelled: the queue closes after the backlog has gone out.
  void CloseWhenDrained();
  // The channel or connection ended: the backlog is dropped and the queue closed now.
  void CloseNow();

  bool Finished() const { return closed_; }
  std::size_t BacklogBytes() const { return backlog_bytes_; }

 private:
  std::shared_ptr<base::Channel<Delivery>> queue_;
  std::deque<Delivery> backlog_;
  std::size_t backlog_bytes_ = 0;
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace lib::amqp
