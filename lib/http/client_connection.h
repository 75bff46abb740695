#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/scoped_fd.h"
#include "lib/http/hangup_watch.h"

namespace lib::http {

// An accepted connection. Exactly one owner holds it at a time: the poller while it waits for a
// request or closes, a worker thread while it serves one.
struct ClientConnection {
  base::ScopedFd fd;
  std::string peer;  // "ip:port" of the client
  // Every request context of the connection derives from it: its own, so that requests do not
  // all take turns at the server's context to start and end.
  base::Context base_ctx;
  std::string pending;      // bytes received past the last request: the start of the next one
  std::uint64_t token = 0;  // its registration with the poller
  HangupWatch hangup;       // while a request is served
};

}  // namespace lib::http
