#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "lib/http/client_connection.h"

namespace lib::http {

// A worker thread left without a request for this long ends; the next busy moment starts new
// ones.
inline constexpr std::chrono::seconds kWorkerLinger{10};

// What Workers::Run fails with when every allowed thread serves a request already.
extern const base::Error kErrAllWorkersBusy;

// The threads that serve requests: a connection gets one only while it has a request to serve,
// and at most `max_busy` serve at once. Every thread is joined here.
class Workers {
 public:
  using Serve = std::function<void(std::unique_ptr<ClientConnection>)>;

  Workers(std::size_t max_busy, Serve serve);
  // Waits for the threads still serving (their connections must have been cut), then joins all.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Hands `connection` to a waiting thread or to a new one. Fails, leaving `connection` with the
  // caller, with kErrAllWorkersBusy, or with "start thread: <reason>" when no thread could be
  // started.
  [[nodiscard]] base::Error Run(std::unique_ptr<ClientConnection>& connection);

  // Blocks until no thread serves a request, or until `ctx` ends (then its error).
  base::Error WaitIdle(const base::Context& ctx);

 private:
  void Loop(std::uint64_t id);
  void JoinFinished();

  const std::size_t max_busy_;
  const Serve serve_;

  std::mutex mu_;
  std::condition_variable work_;     // a connection was queued, or the pool stops
  std::condition_variable changed_;  // a request ended, a thread ended, or a waiter's ctx did
  // Guarded by mu_:
  std::deque<std::unique_ptr<ClientConnection>> queue_;
  std::size_t busy_ = 0;     // connections queued or being served
  std::size_t waiting_ = 0;  // threads waiting for work that no queued connection is promised to
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::thread> finished_;  // threads whose loop has ended, to be joined
};

}  // namespace lib::http
