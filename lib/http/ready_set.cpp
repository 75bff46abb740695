/*
 * Keeps an epoll set whose connections each go quiet after one report until armed again, and
 * decides whether lingering workers or the poller thread empties it. ToTake clears watched_ when
 * the outer watch fires; whichever of Leave or Rewatch sets it again obliges its caller to renew
 * that watch. Sleepers and taken connections are counted in atomics, so waiting never holds mu_.
 */
#include "lib/http/ready_set.h"

#include <cerrno>
#include <system_error>

namespace lib::http {
namespace {

// The first byte of the next request, or the client leaving; once, until armed again.
constexpr std::uint32_t kParkedEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

int Control(int epoll, int operation, int fd, std::uint64_t token) {
  epoll_event event{};
  event.events = kParkedEvents;
  event.data.u64 = token;
  return ::epoll_ctl(epoll, operation, fd, &event);
}

}  // namespace

ReadySet::ReadySet(std::size_t most_sleepers)
    : most_sleepers_(most_sleepers), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_.Valid()) throw std::system_error(errno, std::generic_category(), "lib http ReadySet");
}

int ReadySet::Add(int fd, std::uint64_t token) {
  return Control(epoll_.Get(), EPOLL_CTL_ADD, fd, token);
}

// The report left the descriptor in the set but disabled; modifying it enables it again, and bytes
// already waiting are reported at once.
void ReadySet::Arm(int fd, std::uint64_t token) { Control(epoll_.Get(), EPOLL_CTL_MOD, fd, token); }

void ReadySet::Remove(int fd) { ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr); }

std::optional<epoll_event> ReadySet::Wait(std::chrono::milliseconds timeout) {
  // As many waiting as may take whatever comes: more would only take turns, each woken for a
  // request another would have taken without sleeping.
  if (sleepers_.fetch_add(1) >= most_sleepers_) {
    --sleepers_;
    return std::nullopt;
  }
  epoll_event event{};
  int n;
  do {
    n = ::epoll_wait(epoll_.Get(), &event, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  --sleepers_;
  if (n <= 0) return std::nullopt;
  return event;
}

int ReadySet::Poll(epoll_event* events, int most) {
  const int n = ::epoll_wait(epoll_.Get(), events, most, 0);
  return n < 0 ? 0 : n;
}

void ReadySet::Join() {
  std::lock_guard lock(mu_);
  ++lingering_;
}

bool ReadySet::Leave() {
  std::lock_guard lock(mu_);
  // A watch that has not fired since it was set is still armed, so it needs no renewal.
  if (--lingering_ > 0 || watched_) return false;
  watched_ = true;
  return true;
}

int ReadySet::ToTake(bool fired, SteadyTime now) {
  std::lock_guard lock(mu_);
  if (fired) watched_ = false;
  if (lingering_ == 0) return fired ? kMostReadyEvents : 0;
  if (now < next_check_) return 0;
  next_check_ = now + kReadyCheck;
  const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  // With 7 taken at the last check, 7 now and no sleeper, the result is 64; an eighth taken or one
  // sleeper gives 0.
  const bool held_up = taken == taken_at_check_ && sleepers_ == 0;
  taken_at_check_ = taken;
  return held_up ? kMostReadyEvents : 0;
}

std::optional<SteadyTime> ReadySet::NextCheck() {
  std::lock_guard lock(mu_);
  if (lingering_ == 0) return std::nullopt;
  return next_check_;
}

bool ReadySet::Rewatch() {
  std::lock_guard lock(mu_);
  if (lingering_ > 0 || watched_) return false;
  watched_ = true;
  return true;
}

}  // namespace lib::http
