#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace lib::http {

// Watches connections and calls the cancel function of the request being served when its client
// hangs up, so that handlers streaming to it, and their helper tasks, stop at once. One thread
// serves all connections (epoll); a connection is registered once for its whole life.
class HangupWatcher {
 public:
  HangupWatcher();
  ~HangupWatcher();
  HangupWatcher(const HangupWatcher&) = delete;
  HangupWatcher& operator=(const HangupWatcher&) = delete;

  // Starts watching `fd`; returns the token of the other calls.
  std::uint64_t Add(int fd);
  void Remove(int fd, std::uint64_t token);
  // What to call on a hang-up while a request is served (empty between requests). Called at once
  // when the client has already gone.
  void OnHangup(std::uint64_t token, std::function<void()> on_hangup);

 private:
  struct Watched {
    int fd;
    std::function<void()> on_hangup;
    bool hung_up = false;
  };

  void Loop();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::uint64_t next_token_ = 1;
  std::map<std::uint64_t, Watched> watched_;
  std::thread thread_;
};

}  // namespace lib::http
