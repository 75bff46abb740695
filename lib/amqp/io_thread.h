#pragma once

// The I/O thread of one connection: it owns the Session, runs the operations posted to it one at
// a time, and in between waits in poll for the socket, a posted operation, or the next heartbeat.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "base/error.h"
#include "base/scoped_fd.h"
#include "lib/amqp/amqp.h"
#include "lib/amqp/session.h"
#include "lib/amqp/subscribers.h"

namespace lib::amqp {

class IoThread {
 public:
  // Takes over the logged-in `state` and starts the thread. `wake` is an eventfd.
  IoThread(StatePtr state, base::ScopedFd wake, std::uint32_t max_body_size);
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  // Closes the connection if it is still open, and joins the thread.
  ~IoThread();

  Subscribers& subscribers() { return subscribers_; }

  // Runs `op` on the I/O thread and waits for its result; kClosed once the thread has stopped.
  template <class Op>
  std::invoke_result_t<Op&, Session&> Run(Op op) {
    using R = std::invoke_result_t<Op&, Session&>;
    std::promise<R> done;
    std::future<R> result = done.get_future();
    if (!Post([&op, &done](Session& session) { done.set_value(op(session)); })) {
      if constexpr (std::is_same_v<R, base::Error>) {
        return kClosed;
      } else if constexpr (std::is_same_v<R, PublishedBatch>) {
        return PublishedBatch{.published = 0, .error = kClosed};
      } else {
        return base::Fail(kClosed);
      }
    }
    return result.get();
  }

  // Queues `task` without waiting for it; false once the thread has stopped.
  bool Post(std::function<void(Session&)> task);

  // Sends connection.close (if still open) and joins the thread. Idempotent.
  void Shutdown();

 private:
  void Loop();
  void RunTasks();

  Subscribers subscribers_;
  std::unique_ptr<Session> session_;
  base::ScopedFd wake_;
  std::mutex mu_;
  std::deque<std::function<void(Session&)>> tasks_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace lib::amqp
