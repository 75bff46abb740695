/*
 * Moves connections between three modes on one epoll thread: parked, served and closing. Add
 * registers a connection as parked; when bytes arrive, HandleEvent gives it to ready_, and the
 * worker returns it through Park or Close. Its entry stays in entries_ meanwhile, so hang-ups can
 * still be matched by token. mu_ guards entries and deadlines, and ready_, hang-up callbacks and
 * the log are called after it is released, so they may call back into the poller.
 */
#include "lib/http/poller.h"

#include <fmt/format.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace lib::http {
namespace {

constexpr std::uint64_t kWakeToken = 0;  // connection tokens start at 1
// Parked: the first byte of the next request, or the client leaving. One report, then the
// connection goes to a worker.
constexpr std::uint32_t kParkedEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
// Served: the worker reads the socket itself; only a hang-up matters, reported once.
constexpr std::uint32_t kServedEvents = EPOLLRDHUP | EPOLLET;
// Closing: everything the client still sends, until it is done.
constexpr std::uint32_t kClosingEvents = EPOLLIN | EPOLLRDHUP;

}  // namespace

Poller::Poller(Ready ready, ServerLog log)
    : ready_(std::move(ready)),
      log_(std::move(log)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_.Valid() || !wake_.Valid()) {
    throw std::system_error(errno, std::generic_category(), "lib http Poller");
  }
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeToken;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &wake) != 0) {
    throw std::system_error(errno, std::generic_category(), "lib http Poller");
  }
  // Started last, so Loop finds both descriptors open and the wake-up event registered.
  thread_ = std::thread([this] { Loop(); });
}

Poller::~Poller() { Stop(); }

void Poller::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set before the write below, so the thread sees it when the wake-up arrives. The eventfd
    // keeps its count, so a wake-up sent before the thread waits is not lost.
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void Poller::Add(std::unique_ptr<ClientConnection> connection, SteadyTime deadline) {
  std::string refused;
  {
    std::lock_guard lock(mu_);
    if (parking_stopped_) return;  // the server is closing: the connection closes here
    const std::uint64_t token = next_token_++;
    connection->token = token;
    epoll_event event{};
    event.events = kParkedEvents;
    event.data.u64 = token;
    // Registered under mu_: an event that fires at once waits in HandleEvent until the entry
    // exists.
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, connection->fd.Get(), &event) == 0) {
      Entry& entry = entries_[token];
      // The entry keeps its own copy of the descriptor because held is null while a worker serves
      // the connection, yet Watch and CutAll still need it.
      entry.fd = connection->fd.Get();
      entry.held = std::move(connection);
      ParkLocked(entry, token, deadline);
      return;
    }
    refused = fmt::format("http: closed the connection of {}: cannot watch it: {}",
                          connection->peer, std::strerror(errno));
  }
  if (log_) log_(lib::log::Level::kWarning, refused);
}

void Poller::Park(std::unique_ptr<ClientConnection> connection, SteadyTime deadline) {
  std::lock_guard lock(mu_);
  const std::uint64_t token = connection->token;
  // The connection must have come through Add; at() throws for an unknown token.
  Entry& entry = entries_.at(token);
  entry.held = std::move(connection);
  if (parking_stopped_) {
    CloseLocked(entry, token);
  } else {
    ParkLocked(entry, token, deadline);
  }
}

void Poller::OnHangup(std::uint64_t token, std::function<void()> on_hangup) {
  std::unique_lock lock(mu_);
  const auto it = entries_.find(token);
  if (it == entries_.end() || it->second.mode != Mode::kServed) return;
  // The hang-up came before this callback was set and will not be reported again, so the callback
  // runs now.
  if (it->second.hung_up && on_hangup) {
    lock.unlock();
    on_hangup();
    return;
  }
  it->second.on_hangup = std::move(on_hangup);
}

void Poller::Close(std::unique_ptr<ClientConnection> connection) {
  std::lock_guard lock(mu_);
  const std::uint64_t token = connection->token;
  Entry& entry = entries_.at(token);
  entry.held = std::move(connection);
  CloseLocked(entry, token);
}

void Poller::StopParking() {
  std::lock_guard lock(mu_);
  parking_stopped_ = true;
  for (auto& [token, entry] : entries_) {
    if (entry.mode == Mode::kParked) CloseLocked(entry, token);
  }
}

void Poller::CutAll() {
  std::lock_guard lock(mu_);
  // Shutting down leaves the descriptors open, so their numbers cannot be reused while workers
  // still hold them.
  for (const auto& [token, entry] : entries_) ::shutdown(entry.fd, SHUT_RDWR);
}

void Poller::ParkLocked(Entry& entry, std::uint64_t token, SteadyTime deadline) {
  entry.mode = Mode::kParked;
  entry.on_hangup = nullptr;
  entry.hung_up = false;
  // Changing the watch makes epoll check the socket again, so bytes or a hang-up that came while
  // it was served are still reported.
  Watch(entry.fd, token, kParkedEvents);
  SetDeadline(entry, token, deadline);
}

void Poller::CloseLocked(Entry& entry, std::uint64_t token) {
  // The answer, if any, is already queued: the client sees it followed by the end of the stream.
  ::shutdown(entry.fd, SHUT_WR);
  entry.mode = Mode::kClosing;
  entry.on_hangup = nullptr;
  entry.drained = 0;
  Watch(entry.fd, token, kClosingEvents);
  SetDeadline(entry, token, std::chrono::steady_clock::now() + kLingerTime);
}

void Poller::SetDeadline(Entry& entry, std::uint64_t token, std::optional<SteadyTime> deadline) {
  // The set is keyed by time and token, so the old pair must go before the deadline is
  // overwritten. The token keeps connections with equal deadlines apart.
  if (entry.deadline) deadlines_.erase({*entry.deadline, token});
  entry.deadline = deadline;
  if (!deadline) return;
  deadlines_.emplace(*deadline, token);
  // If the thread sleeps until second 30, a deadline at 10 wakes it and one at 40 does not.
  // Lowering wakes_at_ spares a second wake-up for a deadline at 20.
  if (!wakes_at_ || *deadline < *wakes_at_) {
    // The thread sleeps past this deadline: wake it to wait less long.
    wakes_at_ = deadline;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  }
}

void Poller::Watch(int fd, std::uint64_t token, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &event);
}

void Poller::Erase(Entries::iterator it) {
  // The deadline goes with the entry, because ExpireDeadlines relies on finding an entry for each
  // deadline.
  SetDeadline(it->second, it->first, std::nullopt);
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  entries_.erase(it);  // closes the socket
}

int Poller::NextTimeoutMs() {
  std::lock_guard lock(mu_);
  if (deadlines_.empty()) {
    wakes_at_.reset();
    return -1;
  }
  // Recorded before the wait starts: an earlier deadline set in between writes to the eventfd, and
  // the wait returns at once.
  wakes_at_ = deadlines_.begin()->first;
  // Rounding up turns 0.4 ms into 1, not into a busy loop of zero waits. A deadline already past
  // is clamped to 0, since a negative timeout would wait forever.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*wakes_at_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

void Poller::Loop() {
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epoll_.Get(), events, 64, NextTimeoutMs());
    if (n < 0 && errno != EINTR) {
      if (log_)
        log_(lib::log::Level::kError, fmt::format("http: epoll_wait: {}", std::strerror(errno)));
      return;
    }
    for (int i = 0; i < n; ++i) {
      const std::uint64_t token = events[i].data.u64;
      if (token == kWakeToken) {
        std::uint64_t count;
        // Reading resets the count; otherwise the level-triggered event would be reported on each
        // wait.
        [[maybe_unused]] const ssize_t r = ::read(wake_.Get(), &count, sizeof count);
        std::lock_guard lock(mu_);
        if (stopping_) return;
        continue;
      }
      HandleEvent(token, events[i].events);
    }
    ExpireDeadlines();
  }
}

void Poller::HandleEvent(std::uint64_t token, std::uint32_t events) {
  std::unique_lock lock(mu_);
  // The token tells a stale report (of a connection closed meanwhile, whose descriptor may have
  // been reused) from a current one.
  const auto it = entries_.find(token);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  char byte;
  switch (entry.mode) {
    case Mode::kParked: {
      const ssize_t n = ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      // Nothing to read after all. The one-shot watch is now disarmed and must be armed again, or
      // the connection would never be reported.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        Watch(entry.fd, token, kParkedEvents);
        return;
      }
      if (n <= 0) {
        Erase(it);  // the client left, or broke the connection, between requests
        return;
      }
      std::unique_ptr<ClientConnection> connection = std::move(entry.held);
      // The entry is fully switched before ready_ runs, since a worker may call OnHangup, Park or
      // Close right away. The deadline must go too: ExpireDeadlines erases expired entries that
      // are not parked.
      entry.mode = Mode::kServed;
      entry.hung_up = false;
      SetDeadline(entry, token, std::nullopt);
      Watch(entry.fd, token, kServedEvents);
      lock.unlock();
      ready_(std::move(connection));
      return;
    }
    case Mode::kServed: {
      const bool broken = (events & (EPOLLHUP | EPOLLERR)) != 0;
      // A client that half-closed after sending a body not read yet is still there.
      const bool drained = ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
      if (!broken && !drained) return;
      // Remembered for an OnHangup call that comes later, while the same request is served.
      entry.hung_up = true;
      std::function<void()> on_hangup = std::move(entry.on_hangup);
      entry.on_hangup = nullptr;
      lock.unlock();
      if (on_hangup) on_hangup();
      return;
    }
    case Mode::kClosing:
      Drain(it);
      return;
  }
}

void Poller::Drain(Entries::iterator it) {
  Entry& entry = it->second;
  char scratch[16384];
  for (;;) {
    const ssize_t n = ::recv(entry.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;  // the client may send more: wait for it
    if (n > 0) {
      entry.drained += static_cast<std::size_t>(n);
      // At 64 KiB the limit is reached by the fourth full read of 16384 bytes, so a client that
      // keeps sending cannot hold the thread here.
      if (entry.drained < kLingerBytes) continue;
    }
    Erase(it);  // the client is done, the connection broke, or it sent too much
    return;
  }
}

void Poller::ExpireDeadlines() {
  std::vector<std::string> idle;
  {
    std::lock_guard lock(mu_);
    const SteadyTime now = std::chrono::steady_clock::now();
    // The earliest deadline is first. Each pass removes it or, for a parked connection, replaces
    // it with one kLingerTime ahead, so the loop ends.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      const auto it = entries_.find(deadlines_.begin()->second);
      if (it->second.mode == Mode::kParked) {
        idle.push_back(it->second.held->peer);
        CloseLocked(it->second, it->first);
      } else {
        Erase(it);  // a closing connection past its linger time
      }
    }
  }
  if (!log_) return;
  for (const std::string& peer : idle) {
    log_(lib::log::Level::kDebug,
         fmt::format("http: closed the connection of {}: idle for too long", peer));
  }
}

}  // namespace lib::http
