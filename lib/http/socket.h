#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lib::http {

using SteadyTime = std::chrono::steady_clock::time_point;

// A listening TCP socket bound to "host:port" ("[v6]:port" for IPv6; an empty host listens on
// every interface). Errors read "listen tcp <address>: <reason>".
base::Result<int> Listen(std::string_view address);

// The local or peer address of a connected socket as "ip:port" ("[ip]:port" for IPv6).
std::string LocalAddress(int fd);
std::string PeerAddress(int fd);

// Receives what is there, waiting until `deadline` (none: no limit). 0 means the peer closed.
// Fails with "i/o timeout" when the deadline passes.
base::Result<std::size_t> ReceiveSome(int fd, char* buffer, std::size_t size,
                                      std::optional<SteadyTime> deadline);

// Sends all of `data` (never raising SIGPIPE). Fails with the socket error.
base::Error SendAll(int fd, std::string_view data);

// Sends the parts one after the other, gathered into as few sends as the kernel takes, without
// copying them together first.
base::Error SendAll(int fd, std::initializer_list<std::string_view> parts);

// Turns off the delaying of small segments, so that a streamed piece leaves when it is written
// instead of waiting for the peer's acknowledgement of the previous one.
void SetNoDelay(int fd);

}  // namespace lib::http
