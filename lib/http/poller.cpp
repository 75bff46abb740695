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
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "base/processors.h"

namespace lib::http {
namespace {

constexpr std::uint64_t kWakeToken = 0;  // connection tokens start at 1
// The poller's set reports the bytes of ready set i with token kReadySetToken - i.
constexpr std::uint64_t kReadySetToken = std::numeric_limits<std::uint64_t>::max();
constexpr int kMostEvents = 64;
// In the poller's set, parked or served: the worker reads the socket itself; only a hang-up
// matters, reported once.
constexpr std::uint32_t kWatchedEvents = EPOLLRDHUP | EPOLLET;
// In the poller's set, closing: everything the client still sends, until it is done.
constexpr std::uint32_t kClosingEvents = EPOLLIN | EPOLLRDHUP;
// The poller's set reports bytes in the ready set once, until it is watched again.
constexpr std::uint32_t kReadySetEvents = EPOLLIN | EPOLLONESHOT;
constexpr std::uint32_t kClientClosed = EPOLLRDHUP | EPOLLHUP | EPOLLERR;

int Control(int epoll, int operation, int fd, std::uint64_t token, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  return ::epoll_ctl(epoll, operation, fd, &event);
}

// A ready set per three processors, but two where there are two: few enough that a lingering
// worker mostly finds another connection ready instead of sleeping (with one per processor, a
// wrk run of 32 connections on 15 processors measured 155 k requests/s, with five 230 k), and
// enough to keep the processors of a small machine busy.
std::size_t ReadySetCount() {
  const auto processors = static_cast<std::size_t>(base::UsableProcessors());
  constexpr std::size_t kMostReadySets = 16;
  return std::clamp<std::size_t>((processors + 2) / 3, std::min<std::size_t>(processors, 2),
                                 kMostReadySets);
}

}  // namespace

Poller::Poller(Ready ready, ServerLog log)
    : ready_(std::move(ready)),
      log_(std::move(log)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_.Valid() || !wake_.Valid() ||
      Control(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), kWakeToken, EPOLLIN) != 0) {
    throw std::system_error(errno, std::generic_category(), "lib http Poller");
  }
  for (std::size_t i = 0; i < ReadySetCount(); ++i) {
    ready_sets_.push_back(std::make_unique<ReadySet>(1));
    if (Control(epoll_.Get(), EPOLL_CTL_ADD, ready_sets_.back()->Fd(), kReadySetToken - i,
                kReadySetEvents) != 0) {
      throw std::system_error(errno, std::generic_category(), "lib http Poller");
    }
  }
  thread_ = std::thread([this] { Loop(); });
}

Poller::~Poller() { Stop(); }

void Poller::Stop() {
  stopping_ = true;
  taking_ = false;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void Poller::Add(std::unique_ptr<ClientConnection> connection, SteadyTime deadline) {
  if (parking_stopped_) return;  // the server is closing: the connection closes here
  const std::uint64_t token = next_token_++;
  connection->token = token;
  const int fd = connection->fd.Get();
  std::string refused;
  {
    Shard& shard = ShardOf(token);
    std::lock_guard lock(shard.mu);
    if (Control(epoll_.Get(), EPOLL_CTL_ADD, fd, token, kWatchedEvents) == 0) {
      if (ReadySetOf(token).Add(fd, token) == 0) {
        const auto it = shard.entries.try_emplace(token).first;
        it->second.fd = fd;
        it->second.connection = connection.get();
        it->second.held = std::move(connection);
        SetDeadline(it, deadline);
        return;
      }
      const int error = errno;
      ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
      errno = error;
    }
    refused = fmt::format("http: closed the connection of {}: cannot watch it: {}",
                          connection->peer, std::strerror(errno));
  }
  if (log_) log_(lib::log::Level::kWarning, refused);
}

void Poller::Park(std::unique_ptr<ClientConnection> connection, SteadyTime deadline) {
  Shard& shard = ShardOf(connection->token);
  std::lock_guard lock(shard.mu);
  const auto it = shard.entries.find(connection->token);
  it->second.held = std::move(connection);
  if (parking_stopped_) {
    CloseLocked(it);
  } else {
    ParkLocked(it, deadline);
  }
}

void Poller::Close(std::unique_ptr<ClientConnection> connection) {
  Shard& shard = ShardOf(connection->token);
  std::lock_guard lock(shard.mu);
  const auto it = shard.entries.find(connection->token);
  it->second.held = std::move(connection);
  CloseLocked(it);
}

void Poller::StopParking() {
  parking_stopped_ = true;
  taking_ = false;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    for (auto it = shard.entries.begin(); it != shard.entries.end(); ++it) {
      if (it->second.mode == Mode::kParked) CloseLocked(it);
    }
  }
}

void Poller::CutAll() {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    for (const auto& [token, entry] : shard.entries) ::shutdown(entry.fd, SHUT_RDWR);
  }
}

Poller::Lingering::Lingering(Poller& poller, std::uint64_t token)
    : poller_(poller), index_(poller.ReadySetIndex(token)), set_(*poller.ready_sets_[index_]) {
  set_.Join();
}

Poller::Lingering::~Lingering() {
  // The last one gone, nobody takes the set's ready connections but the poller thread.
  if (set_.Leave()) poller_.WatchReadySet(index_);
}

std::unique_ptr<ClientConnection> Poller::Lingering::Next(std::chrono::milliseconds wait) {
  const SteadyTime until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (!poller_.taking_) return nullptr;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    const std::optional<epoll_event> event = set_.Wait(left);
    if (!event) return nullptr;
    if (auto connection = poller_.Claim(event->data.u64, event->events)) return connection;
  }
}

std::unique_ptr<ClientConnection> Poller::Claim(std::uint64_t token, std::uint32_t events) {
  Shard& shard = ShardOf(token);
  std::lock_guard lock(shard.mu);
  // The token tells a stale report (of a connection closed meanwhile, whose descriptor may have
  // been reused) from a current one.
  const auto it = shard.entries.find(token);
  if (stopping_ || it == shard.entries.end() || it->second.mode != Mode::kParked) return nullptr;
  Entry& entry = it->second;
  const bool closed = (events & kClientClosed) != 0;
  if (closed || (events & EPOLLIN) == 0) {
    char byte;
    const ssize_t n = ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ReadySetOf(token).Arm(entry.fd, token);
      return nullptr;
    }
    if (n <= 0) {
      Erase(shard, it);  // the client left, or broke the connection, between requests
      return nullptr;
    }
  }
  entry.mode = Mode::kServed;
  entry.connection->hangup.Reset();
  SetDeadline(it, std::nullopt);
  ReadySetOf(token).Taken();
  if (closed || entry.closed_while_parked) {
    // A hang-up reported while it waited is reported again, now that it is served: the client
    // may have sent its last request and closed its end.
    entry.closed_while_parked = false;
    Control(epoll_.Get(), EPOLL_CTL_MOD, entry.fd, token, kWatchedEvents);
  }
  return std::move(entry.held);
}

void Poller::ParkLocked(Entries::iterator it, SteadyTime deadline) {
  Entry& entry = it->second;
  entry.mode = Mode::kParked;
  entry.connection->hangup.Reset();
  ReadySetOf(it->first).Arm(entry.fd, it->first);
  SetDeadline(it, deadline);
}

void Poller::CloseLocked(Entries::iterator it) {
  Entry& entry = it->second;
  // The answer, if any, is already queued: the client sees it followed by the end of the stream.
  ::shutdown(entry.fd, SHUT_WR);
  entry.mode = Mode::kClosing;
  entry.connection->hangup.Reset();
  entry.drained = 0;
  ReadySetOf(it->first).Remove(entry.fd);
  Control(epoll_.Get(), EPOLL_CTL_MOD, entry.fd, it->first, kClosingEvents);
  SetDeadline(it, std::chrono::steady_clock::now() + kLingerTime);
}

void Poller::Drain(Shard& shard, Entries::iterator it) {
  Entry& entry = it->second;
  char scratch[16384];
  for (;;) {
    const ssize_t n = ::recv(entry.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;  // the client may send more: wait for it
    if (n > 0) {
      entry.drained += static_cast<std::size_t>(n);
      if (entry.drained < kLingerBytes) continue;
    }
    Erase(shard, it);  // the client is done, the connection broke, or it sent too much
    return;
  }
}

void Poller::Erase(Shard& shard, Entries::iterator it) {
  if (it->second.scheduled) {
    std::lock_guard lock(deadlines_mu_);
    deadlines_.erase({*it->second.scheduled, it->first});
  }
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  ReadySetOf(it->first).Remove(it->second.fd);
  shard.entries.erase(it);  // closes the socket
}

void Poller::SetDeadline(Entries::iterator it, std::optional<SteadyTime> deadline) {
  Entry& entry = it->second;
  entry.deadline = deadline;
  // No deadline, or a later one than the node's: the node, when it comes due, finds it so.
  if (!deadline || (entry.scheduled && *entry.scheduled <= *deadline)) return;
  Schedule(it, *deadline);
}

void Poller::Schedule(Entries::iterator it, SteadyTime when) {
  std::lock_guard lock(deadlines_mu_);
  if (it->second.scheduled) deadlines_.erase({*it->second.scheduled, it->first});
  deadlines_.emplace(when, it->first);
  it->second.scheduled = when;
  if (!wakes_at_ || when < *wakes_at_) {
    // The thread sleeps past this deadline: wake it to wait less long.
    wakes_at_ = when;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  }
}

void Poller::WatchReadySet(std::size_t index) {
  Control(epoll_.Get(), EPOLL_CTL_MOD, ready_sets_[index]->Fd(), kReadySetToken - index,
          kReadySetEvents);
}

int Poller::NextTimeoutMs() {
  std::optional<SteadyTime> wake;
  for (const auto& set : ready_sets_) {
    const std::optional<SteadyTime> check = set->NextCheck();
    if (check && (!wake || *check < *wake)) wake = check;
  }
  std::lock_guard lock(deadlines_mu_);
  if (!deadlines_.empty() && (!wake || deadlines_.begin()->first < *wake)) {
    wake = deadlines_.begin()->first;
  }
  wakes_at_ = wake;
  if (!wake) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*wake - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

void Poller::Loop() {
  epoll_event events[kMostEvents];
  for (;;) {
    const int n = ::epoll_wait(epoll_.Get(), events, kMostEvents, NextTimeoutMs());
    if (n < 0 && errno != EINTR) {
      if (log_)
        log_(lib::log::Level::kError, fmt::format("http: epoll_wait: {}", std::strerror(errno)));
      return;
    }
    std::vector<bool> fired(ready_sets_.size());
    for (int i = 0; i < n; ++i) {
      const std::uint64_t token = events[i].data.u64;
      if (token == kWakeToken) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t r = ::read(wake_.Get(), &count, sizeof count);
        if (stopping_) return;
      } else if (token > kReadySetToken - ready_sets_.size()) {
        fired[kReadySetToken - token] = true;
      } else {
        HandleEvent(token, events[i].events);
      }
    }
    ExpireDeadlines();
    for (std::size_t i = 0; i < ready_sets_.size(); ++i) TendReadySet(i, fired[i]);
  }
}

void Poller::HandleEvent(std::uint64_t token, std::uint32_t events) {
  Shard& shard = ShardOf(token);
  std::unique_lock lock(shard.mu);
  const auto it = shard.entries.find(token);
  if (it == shard.entries.end()) return;
  Entry& entry = it->second;
  switch (entry.mode) {
    case Mode::kParked:
      // The ready set reports it too, to whoever takes it then.
      if ((events & kClientClosed) != 0) entry.closed_while_parked = true;
      return;
    case Mode::kServed: {
      const bool broken = (events & (EPOLLHUP | EPOLLERR)) != 0;
      // A client that half-closed after sending a body not read yet is still there.
      char byte;
      const bool drained = ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
      if (!broken && !drained) return;
      const std::function<void()> on_hangup = entry.connection->hangup.HungUp();
      lock.unlock();
      if (on_hangup) on_hangup();
      return;
    }
    case Mode::kClosing:
      Drain(shard, it);
      return;
  }
}

void Poller::TendReadySet(std::size_t index, bool fired) {
  if (stopping_) return;
  ReadySet& set = *ready_sets_[index];
  const int take = set.ToTake(fired, std::chrono::steady_clock::now());
  std::vector<std::unique_ptr<ClientConnection>> taken;
  if (take > 0) {
    epoll_event events[kMostReadyEvents];
    const int n = set.Poll(events, take);
    for (int i = 0; i < n; ++i) {
      if (auto connection = Claim(events[i].data.u64, events[i].events)) {
        taken.push_back(std::move(connection));
      }
    }
  }
  if (set.Rewatch()) WatchReadySet(index);
  for (auto& connection : taken) ready_(std::move(connection));
}

void Poller::ExpireDeadlines() {
  const SteadyTime now = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> due;
  {
    std::lock_guard lock(deadlines_mu_);
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      due.push_back(deadlines_.begin()->second);
      deadlines_.erase(deadlines_.begin());
    }
  }
  std::vector<std::string> idle;
  for (const std::uint64_t token : due) {
    Shard& shard = ShardOf(token);
    std::lock_guard lock(shard.mu);
    const auto it = shard.entries.find(token);
    if (it == shard.entries.end()) continue;
    Entry& entry = it->second;
    entry.scheduled.reset();
    if (!entry.deadline) continue;  // served: parking it schedules it again
    if (*entry.deadline > now) {
      Schedule(it, *entry.deadline);  // parked again since this node was made
    } else if (entry.mode == Mode::kParked) {
      idle.push_back(entry.connection->peer);
      CloseLocked(it);
    } else {
      Erase(shard, it);  // a closing connection past its linger time
    }
  }
  if (!log_) return;
  for (const std::string& peer : idle) {
    log_(lib::log::Level::kDebug,
         fmt::format("http: closed the connection of {}: idle for too long", peer));
  }
}

}  // namespace lib::http
