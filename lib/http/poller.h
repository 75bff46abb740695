#pragma once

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

#include "base/scoped_fd.h"
#include "lib/http/client_connection.h"
#include "lib/http/server.h"
#include "lib/http/socket.h"

namespace lib::http {

// A closing connection is half-closed, then what the client still sends is read away for at most
// this long and this many bytes before the socket closes: closing with unread bytes makes the
// kernel send a reset, which can overtake an answer (a 431, a 503) still on its way.
inline constexpr std::chrono::seconds kLingerTime{1};
inline constexpr std::size_t kLingerBytes = 64 * 1024;

// One thread (epoll) watches every connection of a server:
// - a parked connection waits for its next request without holding a thread; once bytes arrive
//   it goes to `ready`, and it is closed when its deadline passes or its client hangs up first;
// - while a request is served, a hang-up of its client calls the request's cancel function, so
//   handlers streaming to it, and their helper tasks, stop at once;
// - a closing connection is drained and closed (kLingerTime, kLingerBytes).
// All members are safe to call from any thread.
class Poller {
 public:
  // Takes a connection with bytes to read; runs on the poller thread, so it must not block.
  using Ready = std::function<void(std::unique_ptr<ClientConnection>)>;

  // Throws std::system_error when the epoll set or the wake-up event cannot be created.
  Poller(Ready ready, ServerLog log);
  // Stops the thread and closes every connection still held; served connections must have been
  // handed back first.
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Ends the poller thread: `ready` is not called any more. Calling it again does nothing.
  void Stop();

  // Registers a new connection and parks it until `deadline`.
  void Add(std::unique_ptr<ClientConnection> connection, SteadyTime deadline);
  // Parks a connection between requests until `deadline` (closes it once StopParking was called).
  void Park(std::unique_ptr<ClientConnection> connection, SteadyTime deadline);
  // What to call when the client of a served connection hangs up (empty: nothing). Called at once
  // when the client has already gone.
  void OnHangup(std::uint64_t token, std::function<void()> on_hangup);
  // Closes gracefully: half-close, drain, close.
  void Close(std::unique_ptr<ClientConnection> connection);

  // Closes the parked connections, and from now on every connection parked.
  void StopParking();
  // Shuts every socket down, served ones included, so that their threads' reads and writes end.
  void CutAll();

 private:
  enum class Mode { kParked, kServed, kClosing };
  struct Entry {
    int fd = -1;
    std::unique_ptr<ClientConnection> held;  // null while a worker serves it
    Mode mode = Mode::kParked;
    std::optional<SteadyTime> deadline;
    std::function<void()> on_hangup;
    bool hung_up = false;
    std::size_t drained = 0;
  };
  using Entries = std::map<std::uint64_t, Entry>;

  void Loop();
  int NextTimeoutMs();
  void HandleEvent(std::uint64_t token, std::uint32_t events);
  void Drain(Entries::iterator it);
  void ExpireDeadlines();

  // The following run with mu_ held.
  void ParkLocked(Entry& entry, std::uint64_t token, SteadyTime deadline);
  void CloseLocked(Entry& entry, std::uint64_t token);
  void SetDeadline(Entry& entry, std::uint64_t token, std::optional<SteadyTime> deadline);
  void Watch(int fd, std::uint64_t token, std::uint32_t events);
  void Erase(Entries::iterator it);

  const Ready ready_;
  const ServerLog log_;
  base::ScopedFd epoll_;
  base::ScopedFd wake_;  // an eventfd that wakes the thread to stop or to wait less long

  std::mutex mu_;
  // Guarded by mu_:
  std::uint64_t next_token_ = 1;
  Entries entries_;
  std::set<std::pair<SteadyTime, std::uint64_t>> deadlines_;
  std::optional<SteadyTime> wakes_at_;  // when the thread's current wait ends; none: never
  bool parking_stopped_ = false;
  bool stopping_ = false;

  std::thread thread_;
};

}  // namespace lib::http
