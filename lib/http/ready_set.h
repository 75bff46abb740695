#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/scoped_fd.h"
#include "lib/http/socket.h"

namespace lib::http {

// The most connections the poller thread takes from one set at a time.
inline constexpr int kMostReadyEvents = 64;

// While workers linger on a set, the poller thread checks this often that the connections whose
// clients sent bytes are being taken, and takes them itself when they are not.
inline constexpr std::chrono::milliseconds kReadyCheck{1};

// An epoll set of parked connections, until their client sends bytes: workers between requests
// (lingering) wait on it and take what comes, and the poller thread takes what they leave. Each
// connection reports once after it is armed. The set knows how many workers linger on it, how
// many of them wait right now and how many connections they took, which tells the poller thread
// whether it must step in. All members are safe to call from any thread.
class ReadySet {
 public:
  // At most `most_sleepers` lingering workers wait at once. Throws std::system_error when the
  // epoll set cannot be made.
  explicit ReadySet(std::size_t most_sleepers);

  int Fd() const { return epoll_.Get(); }
  [[nodiscard]] int Add(int fd, std::uint64_t token);
  void Arm(int fd, std::uint64_t token);
  void Remove(int fd);

  // A lingering worker's wait for the next connection with bytes: none when `timeout` passed, or
  // when as many workers wait already as may.
  std::optional<epoll_event> Wait(std::chrono::milliseconds timeout);
  // Up to `most` connections with bytes at hand, without waiting.
  int Poll(epoll_event* events, int most);
  // A connection that Wait or Poll gave was taken.
  void Taken() { taken_.fetch_add(1, std::memory_order_relaxed); }

  // A worker starts or stops lingering on the set.
  void Join();
  // True when the last lingering worker left and the poller thread is to watch the set again;
  // it counts as watched from then on.
  [[nodiscard]] bool Leave();

  // For the poller thread, after its watch of the set reported bytes (`fired`) or on a check:
  // how many connections with bytes it is to take itself. With nobody lingering, all; else, at
  // most every kReadyCheck, all of them when none was taken since the last check while nobody
  // waited (the workers are all held up), none otherwise.
  int ToTake(bool fired, SteadyTime now);
  // When the poller thread is next to check the set; none while nobody lingers on it.
  std::optional<SteadyTime> NextCheck();
  // True when the poller thread is to watch the set again (nobody lingers on it and it is not
  // watched); it counts as watched from then on.
  [[nodiscard]] bool Rewatch();

 private:
  const std::size_t most_sleepers_;
  base::ScopedFd epoll_;
  std::atomic<std::size_t> sleepers_{0};  // lingering workers inside epoll_wait
  std::atomic<std::uint64_t> taken_{0};   // connections taken from the set, ever

  std::mutex mu_;
  // Guarded by mu_:
  std::size_t lingering_ = 0;
  bool watched_ = true;  // the poller thread's set reports this one's bytes
  std::uint64_t taken_at_check_ = 0;
  SteadyTime next_check_{};
};

}  // namespace lib::http
