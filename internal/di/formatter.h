#pragma once

#include <string>
#include <vector>

#include "tools/remote/logging_transport.h"

namespace internal::di {

// The line of the outbound request log:
// "client request | Duration=12.5ms | Status=200 OK | Method=GET | URL=http://…", then
// " | ResponseBody=…" and " | RemoteAddr=…" when those are not empty.
std::string formatter(const tools::remote::LogParams& params);

// The heartbeat paths of the platform's connectors, one per connector: their successful
// heartbeats are not logged.
std::vector<std::string> HeartbeatPaths();

}  // namespace internal::di
