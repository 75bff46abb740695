/*
 * Passes a connection's end and its blocked state to registered queues. One mutex covers both
 * registering and ending, so a queue added around the end is either closed by End or closed on
 * arrival.
 */
#include "lib/amqp/subscribers.h"

namespace lib::amqp {

void Subscribers::Report(base::Channel<base::Error>& queue, const base::Error& error) {
  if (error) queue.TrySend(error);
  queue.Close();
}

void Subscribers::AddClose(std::shared_ptr<base::Channel<base::Error>> queue) {
  if (!queue) return;
  std::lock_guard lock(mu_);
  if (Ended()) {
    Report(*queue, end_error_);
    return;
  }
  close_.push_back(std::move(queue));
}

void Subscribers::AddBlocked(std::shared_ptr<base::Channel<bool>> queue) {
  if (!queue) return;
  std::lock_guard lock(mu_);
  if (Ended()) {
    queue->Close();
    return;
  }
  blocked_.push_back(std::move(queue));
}

void Subscribers::Blocked(bool blocked) {
  std::lock_guard lock(mu_);
  for (const auto& queue : blocked_) queue->TrySend(blocked);
}

void Subscribers::End(const base::Error& error) {
  std::lock_guard lock(mu_);
  if (Ended()) return;
  // Stored before the flag is raised, so that a late AddClose reports this error. Later calls
  // return above and cannot replace it.
  end_error_ = error;
  ended_.store(true, std::memory_order_release);
  for (const auto& queue : close_) Report(*queue, error);
  for (const auto& queue : blocked_) queue->Close();
  close_.clear();
  blocked_.clear();
}

}  // namespace lib::amqp
