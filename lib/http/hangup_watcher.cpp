#include "lib/http/hangup_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

namespace lib::http {

HangupWatcher::HangupWatcher() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "lib http HangupWatcher");
  }
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = 0;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake);
  thread_ = std::thread([this] { Loop(); });
}

HangupWatcher::~HangupWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

std::uint64_t HangupWatcher::Add(int fd) {
  std::lock_guard lock(mu_);
  const std::uint64_t token = next_token_++;
  watched_.emplace(token, Watched{fd, nullptr});
  epoll_event event{};
  // Edge-triggered: a hang-up is reported once, and nothing else wakes this thread.
  event.events = EPOLLRDHUP | EPOLLET;
  event.data.u64 = token;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
  return token;
}

void HangupWatcher::Remove(int fd, std::uint64_t token) {
  std::lock_guard lock(mu_);
  watched_.erase(token);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void HangupWatcher::OnHangup(std::uint64_t token, std::function<void()> on_hangup) {
  std::unique_lock lock(mu_);
  const auto it = watched_.find(token);
  if (it == watched_.end()) return;
  if (it->second.hung_up && on_hangup) {
    lock.unlock();
    on_hangup();
    return;
  }
  it->second.on_hangup = std::move(on_hangup);
}

void HangupWatcher::Loop() {
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epoll_fd_, events, 64, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t token = events[i].data.u64;
      if (token == 0) return;  // woken to stop
      std::function<void()> on_hangup;
      {
        std::lock_guard lock(mu_);
        // The token tells a stale report (of a closed connection whose descriptor was reused)
        // from a current one.
        const auto it = watched_.find(token);
        if (it == watched_.end()) continue;
        const bool broken = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
        char byte;
        // A client that half-closed after sending a body we have not read yet is still there.
        const bool drained = ::recv(it->second.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        if (!broken && !drained) continue;
        it->second.hung_up = true;
        on_hangup = std::move(it->second.on_hangup);
        it->second.on_hangup = nullptr;
      }
      if (on_hangup) on_hangup();
    }
  }
}

}  // namespace lib::http
