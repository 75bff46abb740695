#include "lib/amqp/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace lib::amqp {
namespace {

using Clock = std::chrono::steady_clock;

std::string SystemText(int error) { return std::system_category().message(error); }

// 0 once connected, else the errno of the failure (ETIMEDOUT past the deadline).
int ConnectOne(const base::ScopedFd& fd, const addrinfo& address, Clock::time_point deadline) {
  if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    // Rounded up so that 0.4 ms left waits 1 ms instead of counting as expired. The wait is capped
    // at a minute to fit poll's int, and the loop then works out the rest anew.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd pfd{fd.Get(), POLLOUT, 0};
    const int ready =
        ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return errno;
    if (ready > 0) break;
  }
  // Being writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

[[nodiscard]] base::Result<base::ScopedFd> ConnectTcp(const std::string& host, std::uint16_t port,
                                                      Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      status != 0) {
    return base::Fail(base::Error::New(::gai_strerror(status)));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

  int last_error = EHOSTUNREACH;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    base::ScopedFd fd(::socket(address->ai_family,
                               address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               address->ai_protocol));
    if (!fd.Valid()) {
      last_error = errno;
      continue;
    }
    last_error = ConnectOne(fd, *address, deadline);
    if (last_error == 0) {
      const int one = 1;
      (void)::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    if (last_error == ETIMEDOUT) break;
  }
  return base::Fail(base::Error::New(SystemText(last_error)));
}

}  // namespace lib::amqp
