#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/scoped_fd.h"
#include "lib/http/client_connection.h"
#include "lib/http/ready_set.h"
#include "lib/http/server.h"
#include "lib/http/socket.h"

namespace lib::http {

// A closing connection is half-closed, then what the client still sends is read away for at most
// this long and this many bytes before the socket closes: closing with unread bytes makes the
// kernel send a reset, which can overtake an answer (a 431, a 503) still on its way.
inline constexpr std::chrono::seconds kLingerTime{1};
inline constexpr std::size_t kLingerBytes = 64 * 1024;

// Watches every connection of a server:
// - a parked connection waits for its next request without holding a thread, in a set of its own
//   (the ready set); once bytes arrive it is taken by a worker waiting between requests (see
//   Lingering), or else handed to `ready` by the poller thread; it is closed when its deadline
//   passes or its client hangs up first;
// - while a request is served, a hang-up of its client is told to the connection's HangupWatch,
//   which ends the request's context, so handlers streaming to it and their helper tasks stop at
//   once;
// - a closing connection is drained and closed (kLingerTime, kLingerBytes).
// All members are safe to call from any thread.
class Poller {
 public:
  // Takes a connection with bytes to read; runs on the poller thread, so it must not block.
  using Ready = std::function<void(std::unique_ptr<ClientConnection>)>;

  // Throws std::system_error when an epoll set or the wake-up event cannot be created.
  Poller(Ready ready, ServerLog log);
  // Stops the thread and closes every connection still held; served connections must have been
  // handed back first.
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Ends the poller thread: `ready` is not called any more, and no connection is taken by a
  // lingering worker either. Calling it again does nothing.
  void Stop();

  // Registers a new connection and parks it until `deadline`.
  void Add(std::unique_ptr<ClientConnection> connection, SteadyTime deadline);
  // Parks a connection between requests until `deadline` (closes it once StopParking was called).
  // While a request is served, the connection's HangupWatch hears of its client hanging up.
  void Park(std::unique_ptr<ClientConnection> connection, SteadyTime deadline);
  // Closes gracefully: half-close, drain, close.
  void Close(std::unique_ptr<ClientConnection> connection);

  // Closes the parked connections, and from now on every connection parked.
  void StopParking();
  // Shuts every socket down, served ones included, so that their threads' reads and writes end.
  void CutAll();

  // A worker between requests, which serves whichever parked connection's client sends next: a
  // busy client's next request follows within a moment, and taking it here spares the hand-over
  // to the poller thread and on to a worker, two thread switches per request. The connections
  // are spread over a few ready sets (about one per three processors), so that parking and
  // taking them does not make every worker take turns at one epoll set; a worker lingers on the
  // set of the connection it was handed, and at most one waits on a set at a time. While any worker
  // lingers on a set, the poller thread takes that set's ready connections itself only when none
  // was taken for kReadyCheck.
  class Lingering {
   public:
    // `token`: of the connection the worker was handed.
    Lingering(Poller& poller, std::uint64_t token);
    ~Lingering();
    Lingering(const Lingering&) = delete;
    Lingering& operator=(const Lingering&) = delete;

    // The next parked connection of the set whose client sent bytes within `wait`, now this
    // worker's to serve; null when none did, when enough workers wait on the set already, or
    // once the server stops parking or the poller stops.
    std::unique_ptr<ClientConnection> Next(std::chrono::milliseconds wait);

   private:
    Poller& poller_;
    const std::size_t index_;  // of its ready set
    ReadySet& set_;
  };

 private:
  enum class Mode { kParked, kServed, kClosing };
  struct Entry {
    int fd = -1;
    ClientConnection* connection = nullptr;  // the connection, whoever holds it
    std::unique_ptr<ClientConnection> held;  // null while a worker serves it
    Mode mode = Mode::kParked;
    // When it is closed (parked) or erased (closing); none while it is served.
    std::optional<SteadyTime> deadline;
    // The time of its node in deadlines_, if it has one: never after `deadline`. A node that
    // comes due early moves on to `deadline` then, so parking again after a request, which only
    // puts the deadline later, touches nothing shared.
    std::optional<SteadyTime> scheduled;
    // The client closed its end while the connection was parked: checked again once it is served.
    bool closed_while_parked = false;
    std::size_t drained = 0;
  };
  using Entries = std::map<std::uint64_t, Entry>;
  // The connections, spread by token over locks of their own: requests of different connections
  // do not wait for each other to park and be taken.
  struct Shard {
    std::mutex mu;
    Entries entries;  // guarded by mu
  };
  static constexpr std::size_t kShards = 16;

  Shard& ShardOf(std::uint64_t token) { return shards_[token % kShards]; }
  std::size_t ReadySetIndex(std::uint64_t token) const { return token % ready_sets_.size(); }
  ReadySet& ReadySetOf(std::uint64_t token) { return *ready_sets_[ReadySetIndex(token)]; }
  void Loop();
  int NextTimeoutMs();
  void HandleEvent(std::uint64_t token, std::uint32_t events);
  void ExpireDeadlines();
  // Hands ready connections to `ready` when no lingering worker will take them (see Lingering).
  // `fired`: the watch on the set reported bytes.
  void TendReadySet(std::size_t index, bool fired);
  void WatchReadySet(std::size_t index);
  // Takes a connection that its ready set reported with `events`; null when it is not parked
  // any more or its client left (it is closed then).
  std::unique_ptr<ClientConnection> Claim(std::uint64_t token, std::uint32_t events);

  // The following run with the entry's shard locked.
  void ParkLocked(Entries::iterator it, SteadyTime deadline);
  void CloseLocked(Entries::iterator it);
  void Drain(Shard& shard, Entries::iterator it);
  void Erase(Shard& shard, Entries::iterator it);
  void SetDeadline(Entries::iterator it, std::optional<SteadyTime> deadline);
  void Schedule(Entries::iterator it, SteadyTime when);

  const Ready ready_;
  const ServerLog log_;
  base::ScopedFd epoll_;  // the poller thread's set: hang-ups, closing connections, wake-ups
  base::ScopedFd wake_;   // an eventfd that wakes the thread to stop or to wait less long
  std::vector<std::unique_ptr<ReadySet>> ready_sets_;

  std::atomic<std::uint64_t> next_token_{1};
  std::atomic<bool> parking_stopped_{false};
  std::atomic<bool> stopping_{false};
  // Lingering workers may take connections: false once the poller stops or parking stopped.
  std::atomic<bool> taking_{true};

  // A shard's lock is taken before deadlines_mu_; a ready set's is taken alone.
  std::array<Shard, kShards> shards_;

  std::mutex deadlines_mu_;
  // Guarded by deadlines_mu_:
  std::set<std::pair<SteadyTime, std::uint64_t>> deadlines_;
  std::optional<SteadyTime> wakes_at_;  // when the thread's current wait ends; none: never

  std::thread thread_;
};

}  // namespace lib::http
