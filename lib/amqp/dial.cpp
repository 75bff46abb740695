// Dial: the TCP connection, the AMQP handshake, and the hand-over to the I/O thread.

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/scoped_fd.h"
#include "lib/amqp/amqp.h"
#include "lib/amqp/connection_impl.h"
#include "lib/amqp/errors.h"
#include "lib/amqp/io_thread.h"
#include "lib/amqp/session.h"
#include "lib/amqp/table.h"
#include "lib/amqp/tcp_connect.h"
#include "lib/amqp/url.h"

namespace lib::amqp {
namespace {

using Clock = std::chrono::steady_clock;

// The locale amqp_login sends; it cannot be changed.
constexpr std::string_view kLocale = "en_US";

// The floor of 1 ms turns a deadline that has already passed into a very short timeout instead of
// a timeval with negative fields. For example, 2.5 s gives {2, 500000}, and -3 s gives {0, 1000}.
timeval TimevalOf(Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::max(d, Clock::duration(std::chrono::milliseconds(1))));
  return timeval{static_cast<time_t>(us.count() / 1'000'000),
                 static_cast<suseconds_t>(us.count() % 1'000'000)};
}

// "host:port" of our end of the socket.
std::string LocalAddrOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // An empty string stands for an address that could not be read; the dial goes on without it.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  // IPv6 hosts get brackets, because their own colons would otherwise run into the port:
  // "[::1]:5672".
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6.sin6_port));
  }
  // Every family other than IPv6 is read as IPv4.
  const auto& in = reinterpret_cast<const sockaddr_in&>(address);
  ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(in.sin_port));
}

// The broker tells only clients that say they understand them of flow control and of consumers
// it cancels.
amqp_rpc_reply_t LogIn(amqp_connection_state_t state, const BrokerAddress& address,
                       const DialOptions& options) {
  // The tables hold pointers to these local arrays, not copies, so both arrays have to stay alive
  // until the login call returns.
  amqp_table_entry_t capabilities[] = {
      {amqp_cstring_bytes("connection.blocked"), {AMQP_FIELD_KIND_BOOLEAN, {.boolean = 1}}},
      {amqp_cstring_bytes("consumer_cancel_notify"), {AMQP_FIELD_KIND_BOOLEAN, {.boolean = 1}}},
  };
  amqp_table_entry_t properties[1];
  properties[0].key = amqp_cstring_bytes("capabilities");
  properties[0].value.kind = AMQP_FIELD_KIND_TABLE;
  // The count is written by hand and must match the number of entries in `capabilities`.
  properties[0].value.value.table = amqp_table_t{2, capabilities};
  const amqp_table_t client_properties{1, properties};
  // The protocol negotiates the heartbeat as a 16-bit number of seconds, so 70000 is sent as
  // 65535.
  const int heartbeat = static_cast<int>(
      std::min<std::int64_t>(options.heartbeat.count(), std::numeric_limits<std::uint16_t>::max()));
  // rabbitmq-c takes an int here; without the cap, a size of 3,000,000,000 would turn negative.
  const int frame_max = static_cast<int>(
      std::min<std::uint32_t>(options.max_frame_size, std::numeric_limits<int>::max()));
  // A channel_max of 0 states no limit of our own, which leaves the broker's proposal in force.
  return amqp_login_with_properties(state, address.vhost.c_str(), /*channel_max=*/0, frame_max,
                                    heartbeat, &client_properties, AMQP_SASL_METHOD_PLAIN,
                                    address.user.c_str(), address.password.c_str());
}

// Turns a failed login into an error: a connection.close from the broker keeps its code and text,
// a rabbitmq-c failure keeps its status, and any other reply counts as an unexpected state.
base::Error LoginError(amqp_connection_state_t state, const amqp_rpc_reply_t& reply) {
  if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION &&
      reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
    // The cast relies on the method id checked just above, which determines the type behind
    // `decoded`.
    const auto& close = *static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
    base::Error error = BrokerError(close.reply_code, TextOf(close.reply_text));
    // Answering with close-ok completes the broker's close handshake. Its result is ignored
    // because the login has failed either way and the broker's reason is already in `error`.
    amqp_connection_close_ok_t close_ok{};
    (void)amqp_send_method(state, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &close_ok);
    return error;
  }
  if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
    return LibraryError(reply.library_error);
  }
  return LibraryError(AMQP_STATUS_UNEXPECTED_STATE);
}

}  // namespace

[[nodiscard]] base::Result<std::shared_ptr<Connection>> Dial(const DialOptions& options) {
  auto address = ParseUrl(options.url);
  if (!address) return base::Fail(address.error());
  const std::string where = fmt::format("amqp dial {}", address->HostPort());
  if (options.locale != kLocale) {
    return base::Fail(base::Error::New(fmt::format(
        "{}: locale \"{}\" is not supported, only \"{}\"", where, options.locale, kLocale)));
  }
  const Clock::time_point deadline = Clock::now() + options.connect_timeout;

  StatePtr state(amqp_new_connection());
  if (!state) return base::Fail(base::Error::New(where + ": out of memory"));
  amqp_socket_t* socket = amqp_tcp_socket_new(state.get());  // owned by `state`
  if (socket == nullptr) return base::Fail(base::Error::New(where + ": out of memory"));

  auto connected = ConnectTcp(address->host, address->port, deadline);
  if (!connected) return base::Fail(base::Wrap(connected.error(), where));
  // rabbitmq-c owns (and closes) the descriptor it is given; ours closes its own copy.
  const int socket_fd = ::fcntl(connected->Get(), F_DUPFD_CLOEXEC, 0);
  if (socket_fd < 0) {
    return base::Fail(base::Error::New(
        fmt::format("{}: fcntl: {}", where, std::system_category().message(errno))));
  }
  amqp_tcp_socket_set_sockfd(socket, socket_fd);

  timeval handshake_timeout = TimevalOf(deadline - Clock::now());
  amqp_set_handshake_timeout(state.get(), &handshake_timeout);
  const timeval rpc_timeout = TimevalOf(options.rpc_timeout);
  amqp_set_rpc_timeout(state.get(), &rpc_timeout);
  if (const amqp_rpc_reply_t reply = LogIn(state.get(), *address, options);
      reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return base::Fail(base::Wrap(LoginError(state.get(), reply), where));
  }

  base::ScopedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) {
    return base::Fail(base::Error::New(
        fmt::format("{}: eventfd: {}", where, std::system_category().message(errno))));
  }
  const std::string local_addr = LocalAddrOf(amqp_get_sockfd(state.get()));
  auto io = std::make_shared<IoThread>(std::move(state), std::move(wake), options.max_body_size);
  return std::make_shared<ConnectionImpl>(std::move(io), local_addr);
}

}  // namespace lib::amqp
