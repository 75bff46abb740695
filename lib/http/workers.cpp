#include "lib/http/workers.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace lib::http {

const base::Error kErrAllWorkersBusy = base::Error::New("all request threads are busy");

Workers::Workers(std::size_t max_busy, Serve serve)
    : max_busy_(max_busy), serve_(std::move(serve)) {}

Workers::~Workers() {
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    work_.notify_all();
    changed_.wait(lock, [this] { return threads_.empty(); });
    finished = std::move(finished_);
  }
  for (std::thread& thread : finished) thread.join();
}

base::Error Workers::Run(std::unique_ptr<ClientConnection>& connection) {
  JoinFinished();
  std::lock_guard lock(mu_);
  if (busy_ >= max_busy_) return kErrAllWorkersBusy;
  queue_.push_back(std::move(connection));
  ++busy_;
  if (waiting_ > 0) {
    --waiting_;  // that thread is promised this connection
    work_.notify_one();
    return {};
  }
  const std::uint64_t id = next_id_++;
  try {
    // The new thread waits for mu_, so nothing takes the queued connection before we know.
    threads_.emplace(id, std::thread(&Workers::Loop, this, id));
  } catch (const std::system_error& e) {
    connection = std::move(queue_.back());
    queue_.pop_back();
    --busy_;
    return base::Error::New(fmt::format("start thread: {}", e.what()));
  }
  return {};
}

base::Error Workers::WaitIdle(const base::Context& ctx) {
  const base::Subscription ended = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return busy_ == 0 || ctx.Done(); });
  return busy_ == 0 ? base::Error() : ctx.Err();
}

void Workers::Loop(std::uint64_t id) {
  // Counting: the queue holds one connection per waiting thread that is promised one, and
  // waiting_ counts the others. Which waiting thread takes which connection does not matter. A
  // new thread starts out promised the connection queued when it was started.
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait_for(lock, kWorkerLinger, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      --waiting_;  // every waiting thread is unpromised now: this one ends
      break;
    }
    std::unique_ptr<ClientConnection> connection = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    serve_(std::move(connection));
    lock.lock();
    --busy_;
    ++waiting_;  // waiting again, promised nothing
    changed_.notify_all();
  }
  auto self = threads_.extract(id);
  finished_.push_back(std::move(self.mapped()));
  changed_.notify_all();
}

void Workers::JoinFinished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    finished.swap(finished_);
  }
  for (std::thread& thread : finished) thread.join();
}

}  // namespace lib::http
