/*
 * Runs a Session on a single thread. Other threads queue work through Post, which also signals the
 * eventfd so that poll returns; the loop then takes the whole queue and runs it without holding
 * the mutex, so a task may post another. When the session ends, the loop refuses new tasks, runs
 * those still queued and frees the session.
 */
#include "lib/amqp/io_thread.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <system_error>

#include "lib/amqp/errors.h"

namespace lib::amqp {

// The thread is the last member to be initialized, because its loop uses all the others at once.
IoThread::IoThread(StatePtr state, base::ScopedFd wake, std::uint32_t max_body_size)
    : session_(std::make_unique<Session>(std::move(state), max_body_size, subscribers_)),
      wake_(std::move(wake)),
      thread_([this] { Loop(); }) {}

IoThread::~IoThread() { Shutdown(); }

void IoThread::Shutdown() {
  if (!thread_.joinable()) return;
  (void)Run([](Session& session) { return session.Close(); });
  thread_.join();
}

bool IoThread::Post(std::function<void(Session&)> task) {
  {
    std::lock_guard lock(mu_);
    // Checking and queueing under one lock means a task is either refused or seen by the loop's
    // last RunTasks; otherwise Run could wait forever for a result.
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  const eventfd_t one = 1;
  (void)::eventfd_write(wake_.Get(), one);
  return true;
}

void IoThread::RunTasks() {
  eventfd_t ignored;
  (void)::eventfd_read(wake_.Get(), &ignored);
  std::deque<std::function<void(Session&)>> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task(*session_);
}

void IoThread::Loop() {
  for (;;) {
    RunTasks();
    session_->Pump();
    if (session_->Ended()) break;
    pollfd fds[2] = {
        {wake_.Get(), POLLIN, 0},
        {session_->SocketFd(), static_cast<short>(session_->ReadingPaused() ? 0 : POLLIN), 0}};
    if (::poll(fds, 2, session_->PollTimeoutMs()) < 0 && errno != EINTR) {
      session_->End(base::Error::New("amqp: poll: " + std::system_category().message(errno)));
      break;
    }
    if (fds[1].revents != 0) session_->OnSocketReadable();
  }
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  // Operations posted before the stop find the session ended and fail with kClosed.
  RunTasks();
  // Closes the socket now rather than when the last channel lets go of this object.
  session_.reset();
}

}  // namespace lib::amqp
