#include "lib/amqp/consumer_queue.h"

#include <utility>

namespace lib::amqp {

void ConsumerQueue::Push(Delivery delivery) {
  if (closed_) return;
  // TrySend takes its value even when it fails, so it is handed a copy while the original waits.
  if (backlog_.empty() && queue_->TrySend(delivery)) return;
  backlog_bytes_ += delivery.Message.Body.size();
  backlog_.push_back(std::move(delivery));
}

bool ConsumerQueue::Flush() {
  while (!backlog_.empty()) {
    const std::size_t size = backlog_.front().Message.Body.size();
    if (!queue_->TrySend(backlog_.front())) return false;
    backlog_.pop_front();
    backlog_bytes_ -= size;
  }
  if (closing_ && !closed_) CloseNow();
  return true;
}

void ConsumerQueue::CloseWhenDrained() {
  closing_ = true;
  Flush();
}

void ConsumerQueue::CloseNow() {
  backlog_.clear();
  backlog_bytes_ = 0;
  closed_ = true;
  queue_->Close();
}

}  // namespace lib::amqp
