#pragma once

// Internal to the server: the state its connection threads share with it.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "lib/http/hangup_watcher.h"
#include "lib/http/server.h"

namespace lib::http {

struct Server::State {
  State(ServerOptions o, ServeFunc s) : options(std::move(o)), serve(std::move(s)) {}

  // A connection waits for its next request (idle) or serves one. False when the server is
  // closing: an idle connection must then end.
  bool SetIdle(int fd, bool idle);
  void Forget(int fd);

  const ServerOptions options;
  const ServeFunc serve;
  HangupWatcher watcher;

  std::mutex mu;
  std::condition_variable connections_changed;
  int listen_fd = -1;
  bool closing = false;
  std::string bound_address;
  std::map<int, bool> connections;  // descriptor -> idle
};

// Serves the requests of one accepted connection until it closes; owns and closes `fd`.
void ServeConnection(std::shared_ptr<Server::State> state, int fd, base::Context base_ctx);

}  // namespace lib::http
