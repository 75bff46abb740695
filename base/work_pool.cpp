#include "base/work_pool.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

namespace base {
namespace pool_internal {

struct Job {
  enum State { kQueued, kTaken };

  explicit Job(std::function<void()> w) : work(std::move(w)) {}

  // Whoever takes the work runs it; it is taken once.
  bool Take() {
    int queued = kQueued;
    return state.compare_exchange_strong(queued, kTaken);
  }

  void Run() {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    work = nullptr;  // what it holds goes before its owner learns that it ended
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    changed.notify_all();
  }

  void WaitForEnd() {
    std::unique_lock lock(mu);
    changed.wait(lock, [this] { return ended; });
  }

  std::function<void()> work;
  std::atomic<int> state = kQueued;
  std::exception_ptr failure;  // written before `ended`
  std::mutex mu;
  std::condition_variable changed;
  bool ended = false;  // guarded by mu
};

}  // namespace pool_internal

WorkPool::WorkPool(std::size_t threads, StartThread start) {
  if (!start) {
    start = [](std::function<void()> run) { return std::thread(std::move(run)); };
  }
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.push_back(start([this] { Loop(); }));
    } catch (const std::system_error&) {
      break;  // the owners of work do it themselves
    }
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t WorkPool::Queued() const {
  std::lock_guard lock(mu_);
  std::size_t untaken = 0;
  for (const auto& job : queue_) untaken += job->state.load() == pool_internal::Job::kQueued;
  return untaken;
}

void WorkPool::Submit(std::shared_ptr<pool_internal::Job> job) {
  // Without threads the owner runs its work when it waits for it; queued, it would only linger.
  if (threads_.empty()) return;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
}

void WorkPool::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left
    std::shared_ptr<pool_internal::Job> job = std::move(queue_.front());
    queue_.pop_front();
    if (!job->Take()) continue;  // its owner ran or dropped it
    lock.unlock();
    job->Run();
    job.reset();
    lock.lock();
  }
}

PoolTask::PoolTask(WorkPool& pool, std::function<void()> work)
    : job_(std::make_shared<pool_internal::Job>(std::move(work))) {
  pool.Submit(job_);
}

PoolTask& PoolTask::operator=(PoolTask&& other) noexcept {
  if (this != &other) {
    Reset();
    job_ = std::move(other.job_);
  }
  return *this;
}

void PoolTask::Wait() {
  if (!job_) return;
  if (job_->Take()) {
    job_->Run();
  } else {
    job_->WaitForEnd();
  }
  if (job_->failure) std::rethrow_exception(std::exchange(job_->failure, nullptr));
}

bool PoolTask::TryRun() {
  if (!job_ || !job_->Take()) return false;
  job_->Run();
  return true;
}

void PoolTask::Reset() noexcept {
  if (!job_) return;
  // Taking it here means no thread ever runs it.
  if (!job_->Take()) job_->WaitForEnd();
  job_.reset();
}

bool PoolTask::Done() const {
  if (!job_) return true;
  std::lock_guard lock(job_->mu);
  return job_->ended;
}

}  // namespace base
