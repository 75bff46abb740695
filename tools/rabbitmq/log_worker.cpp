/*
 * Runs posted calls one at a time, in posting order, on a single thread; destruction lets the
 * queued calls finish before it joins.
 */
#include "tools/rabbitmq/log_worker.h"

#include <utility>

namespace tools::rabbitmq {

LogWorker::LogWorker() : thread_([this](std::stop_token stop) { Run(stop); }) {}

LogWorker::~LogWorker() {
  thread_.request_stop();
  thread_.join();
}

void LogWorker::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  ready_.notify_one();
}

void LogWorker::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, stop, [this] { return !calls_.empty(); });
    if (calls_.empty()) return;  // stopped and drained
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    // Released during the call so that others, or the call itself, can post meanwhile.
    lock.unlock();
    call();
    lock.lock();
  }
}

}  // namespace tools::rabbitmq
