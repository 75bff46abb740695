#pragma once

// Threads shared by the helper work of every request (checking a document, rendering its rows,
// making pages ready ahead of a download), so that however many requests the process serves, it
// runs no more helper threads than it has processors. Work is taken in the order it was handed
// over, so requests share the threads first come, first served.
//
// A piece of work (PoolTask) runs once: on a pool thread, or on the thread that waits for it if no
// pool thread has taken it yet. Waiting therefore never depends on a pool thread coming free, a
// pool that could start no thread still gets its work done, and a request's own thread does its
// work itself whenever it would otherwise wait.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

namespace pool_internal {
struct Job;
}  // namespace pool_internal

class WorkPool {
 public:
  // Starts one thread running `run`; tests make it fail.
  using StartThread = std::function<std::thread(std::function<void()> run)>;

  // Up to `threads` threads. One that cannot be started (std::system_error) is done without:
  // Threads() tells how many there are.
  explicit WorkPool(std::size_t threads, StartThread start = nullptr);
  // Runs what is still queued, then ends and joins the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  std::size_t Threads() const { return threads_.size(); }
  // Work handed over that no thread has taken yet.
  std::size_t Queued() const;

 private:
  friend class PoolTask;

  void Submit(std::shared_ptr<pool_internal::Job> job);
  void Loop();

  mutable std::mutex mu_;
  std::condition_variable work_;
  // Guarded by mu_. Holds work that its owner may have run or dropped meanwhile: a thread that
  // finds such work passes over it.
  std::deque<std::shared_ptr<pool_internal::Job>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they use all of the above
};

// One piece of work handed to a pool. What the work throws is caught on the thread that ran it
// and thrown again by Wait, on the owner's thread: a failure never ends the process from a pool
// thread.
class PoolTask {
 public:
  PoolTask() = default;
  PoolTask(WorkPool& pool, std::function<void()> work);
  PoolTask(PoolTask&& other) noexcept = default;
  // Resets this one first.
  PoolTask& operator=(PoolTask&& other) noexcept;
  ~PoolTask() { Reset(); }

  // Runs the work here unless a pool thread has taken it, then waits for its end. Throws what the
  // work threw. Nothing to do for an empty task.
  void Wait();
  // Runs the work here if no thread has taken it; whether it did. Never waits.
  bool TryRun();
  // Drops the work if no thread has taken it, else waits for its end; what it threw is dropped.
  // The task is empty afterwards.
  void Reset() noexcept;
  // Whether the work has ended (or there is none).
  bool Done() const;

 private:
  std::shared_ptr<pool_internal::Job> job_;
};

}  // namespace base
