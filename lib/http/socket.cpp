/*
 * Wraps the blocking POSIX calls for TCP sockets: opening a listener, receiving under a deadline,
 * sending whole buffers and setting options. No state is kept between calls; the functions work on
 * the caller's descriptor, except Listen, which creates one and returns it as the owner. Receives
 * take their limit as an argument, while sends depend on SO_SNDTIMEO, so SetSendTimeout has to run
 * before the send it should limit. Both kinds of expiry are reported through kErrIoTimeout.
 */
#include "lib/http/socket.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lib::http {

const base::Error kErrIoTimeout = base::Error::New("i/o timeout");

namespace {

base::Error ListenError(std::string_view address, std::string_view reason) {
  return base::Error::New(fmt::format("listen tcp {}: {}", address, reason));
}

// Any family but AF_INET6 is read as IPv4. The brackets keep the port's colon apart from those of
// the address: ::1 with port 80 gives "[::1]:80".
std::string FormatAddress(const sockaddr_storage& storage) {
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6.sin6_port));
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
  inet_ntop(AF_INET, &in4.sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(in4.sin_port));
}

// Takes the error number as a value because the address lookups below make system calls that can
// overwrite errno.
base::Error WriteError(int fd, int error, std::string_view peer) {
  const std::string where = fmt::format("write tcp {}->{}", LocalAddress(fd),
                                        peer.empty() ? PeerAddress(fd) : std::string(peer));
  // SO_SNDTIMEO passed with nothing sent: the peer took no byte for that long.
  if (error == EAGAIN || error == EWOULDBLOCK) return base::Wrap(kErrIoTimeout, where);
  return base::Error::New(fmt::format("{}: write: {}", where, std::strerror(error)));
}

}  // namespace

[[nodiscard]] base::Result<base::ScopedFd> Listen(std::string_view address) {
  // The last colon splits, since an IPv6 host has colons of its own: "[::1]:80" gives host "[::1]"
  // and port "80".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(ListenError(address, "missing port"));
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  // getaddrinfo wants an IPv6 address without brackets. The size test comes first because front()
  // and back() are undefined on an empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE turns a null host into the wildcard address; AI_NUMERICSERV rejects a service name
  // such as "http" as the port.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc =
          getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
      rc != 0) {
    return base::Fail(ListenError(address, fmt::format("lookup {}: {}", host, gai_strerror(rc))));
  }
  base::ScopedFd fd(
      ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  if (!fd.Valid()) {
    freeaddrinfo(found);
    return base::Fail(ListenError(address, fmt::format("socket: {}", std::strerror(errno))));
  }
  // Lets a restarted server bind while connections of the previous one linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int bound = ::bind(fd.Get(), found->ai_addr, found->ai_addrlen);
  // Saved before freeaddrinfo, which may change errno.
  const int bind_errno = errno;
  freeaddrinfo(found);
  if (bound != 0) {
    return base::Fail(ListenError(address, fmt::format("bind: {}", std::strerror(bind_errno))));
  }
  if (::listen(fd.Get(), SOMAXCONN) != 0) {
    const int listen_errno = errno;
    return base::Fail(ListenError(address, fmt::format("listen: {}", std::strerror(listen_errno))));
  }
  return fd;
}

// An empty result stands for a failed lookup, so WriteError can still build its text.
std::string LocalAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
  return FormatAddress(storage);
}

std::string PeerAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
  return FormatAddress(storage);
}

// With a deadline, one non-blocking receive is tried first, and only an empty socket leads to the
// poll loop. A deadline already passed fails even if bytes are waiting. `size` must be above 0,
// since a result of 0 stands for the peer's close.
[[nodiscard]] base::Result<std::size_t> ReceiveSome(int fd, char* buffer, std::size_t size,
                                                    std::optional<SteadyTime> deadline) {
  if (!deadline) {
    // No deadline: a blocking receive is one system call instead of two.
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, size, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) {
        return base::Fail(base::Error::New(fmt::format("read: {}", std::strerror(errno))));
      }
    }
  }
  // Bytes at hand are taken at once: one system call instead of a poll and a receive.
  if (std::chrono::steady_clock::now() >= *deadline) return base::Fail(kErrIoTimeout);
  for (;;) {
    // MSG_DONTWAIT holds for this call only; the descriptor itself stays blocking, as the sends
    // need it.
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN) break;
    if (errno != EINTR) {
      return base::Fail(base::Error::New(fmt::format("read: {}", std::strerror(errno))));
    }
  }
  for (;;) {
    // Rounded up, so that 0.4 ms left polls for 1 ms; cut down to 0 it would count as a timeout
    // too early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::Fail(kErrIoTimeout);
    // poll takes an int, so long waits are split: 3,600,000 ms left becomes three rounds of
    // 1,000,000 and one of 600,000.
    const int timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1'000'000));
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeout_ms);
    // Going round computes the time left anew, so repeated signals cannot stretch the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0)
      return base::Fail(base::Error::New(fmt::format("poll: {}", std::strerror(errno))));
    if (ready == 0) continue;  // the deadline is checked at the top
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    return base::Fail(base::Error::New(fmt::format("read: {}", std::strerror(errno))));
  }
}

// A send may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the other
// 6. The send timeout applies to each send, not to the whole. On failure some bytes may already be
// out, and the error does not say how many.
base::Error SendAll(int fd, std::string_view data, std::string_view peer) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WriteError(fd, errno, peer);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Error SendAll(int fd, std::initializer_list<std::string_view> parts, std::string_view peer) {
  // The span borrows the list's array, which outlives this call.
  return SendAll(fd, std::span<const std::string_view>(parts.begin(), parts.size()), peer);
}

base::Error SendAll(int fd, std::span<const std::string_view> parts, std::string_view peer) {
  constexpr std::size_t kMaxParts = 8;
  iovec vectors[kMaxParts];
  std::size_t count = 0;
  for (std::string_view part : parts) {
    // Empty parts do not count towards kMaxParts. A ninth non-empty part fails here, before any
    // byte is sent.
    if (part.empty()) continue;
    if (count == kMaxParts) return base::Error::New("SendAll: too many parts");
    // iov_base is not const, but sendmsg only reads through it.
    vectors[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  iovec* next = vectors;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WriteError(fd, errno, peer);
    // Skip what went out: whole parts, then the start of a part sent only in part.
    auto sent = static_cast<std::size_t>(n);
    // With parts of 5, 10 and 3 bytes and 8 sent, the first is dropped, the second moves on by 3
    // with 7 left, and the third is untouched. Only the vectors change, not the caller's views.
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return {};
}

void SetNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SetSendTimeout(int fd, std::chrono::nanoseconds timeout) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  // tv_usec has to stay below one million, hence the split: 1.5 s becomes 1 s and 500,000 µs.
  timeval tv{.tv_sec = static_cast<time_t>(micros / 1'000'000),
             .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void ResetOnClose(int fd) {
  // Lingering switched on with zero time is what turns close into a reset; with l_onoff at 0,
  // l_linger would be ignored.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace lib::http
