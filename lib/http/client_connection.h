#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/scoped_fd.h"

namespace lib::http {

// An accepted connection. Exactly one owner holds it at a time: the poller while it waits for a
// request or closes, a worker thread while it serves one.
struct ClientConnection {
  base::ScopedFd fd;
  std::string peer;         // "ip:port" of the client
  base::Context base_ctx;   // every request context of the connection derives from it
  std::string pending;      // bytes received past the last request: the start of the next one
  std::uint64_t token = 0;  // its registration with the poller
};

}  // namespace lib::http
