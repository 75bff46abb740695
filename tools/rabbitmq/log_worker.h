#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tools::rabbitmq {

// Runs log calls one after another on a thread of its own, so that whoever posts them never waits
// for the log destination (which may ship the line over the very connection being restored). The
// queue has no bound: its producers add a few lines per reconnection.
class LogWorker {
 public:
  LogWorker();
  // Runs what is still queued, then joins the thread.
  ~LogWorker();
  LogWorker(const LogWorker&) = delete;
  LogWorker& operator=(const LogWorker&) = delete;

  void Post(std::function<void()> call);

 private:
  void Run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> calls_;
  std::jthread thread_;  // last: starts after the queue exists, joined before it goes
};

}  // namespace tools::rabbitmq
