#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace lib::http {

using SteadyTime = std::chrono::steady_clock::time_point;

// A receive that passed its deadline, or a send that moved no byte within the send timeout:
// "i/o timeout".
extern const base::Error kErrIoTimeout;

// A listening TCP socket bound to "host:port" ("[v6]:port" for IPv6; an empty host listens on
// every interface). Errors read "listen tcp <address>: <reason>".
[[nodiscard]] base::Result<base::ScopedFd> Listen(std::string_view address);

// The local or peer address of a connected socket as "ip:port" ("[ip]:port" for IPv6).
std::string LocalAddress(int fd);
std::string PeerAddress(int fd);

// Receives what is there, waiting until `deadline` (none: no limit). 0 means the peer closed.
// Fails with kErrIoTimeout when the deadline passes.
[[nodiscard]] base::Result<std::size_t> ReceiveSome(int fd, char* buffer, std::size_t size,
                                                    std::optional<SteadyTime> deadline);

// Sends all of `data` (never raising SIGPIPE). Fails with "write tcp <local>-><peer>: write:
// <reason>", or with "write tcp <local>-><peer>: i/o timeout" (kErrIoTimeout) when the socket's
// send timeout passed without a byte going out. `peer` is what the text names as the other end:
// a socket reset by its peer no longer knows that address, so pass the one known from the start;
// empty: asked from the socket.
[[nodiscard]] base::Error SendAll(int fd, std::string_view data, std::string_view peer = {});

// Sends the parts one after the other, gathered into as few sends as the kernel takes, without
// copying them together first.
[[nodiscard]] base::Error SendAll(int fd, std::initializer_list<std::string_view> parts,
                                  std::string_view peer = {});
[[nodiscard]] base::Error SendAll(int fd, std::span<const std::string_view> parts,
                                  std::string_view peer = {});

// Turns off the delaying of small segments, so that a streamed piece leaves when it is written
// instead of waiting for the peer's acknowledgement of the previous one.
void SetNoDelay(int fd);

// A blocking send that moves no byte for `timeout` fails instead of waiting on (0: no limit).
void SetSendTimeout(int fd, std::chrono::nanoseconds timeout);

// Makes the coming close send a reset and drop what is still queued for the peer, for a peer that
// takes nothing any more.
void ResetOnClose(int fd);

}  // namespace lib::http
