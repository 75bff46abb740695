#include "lib/http/server.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/http/server_state.h"
#include "lib/http/socket.h"

namespace lib::http {

const base::Error kErrServerClosed = base::Error::New("http: Server closed");

namespace {

constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 23\r\nConnection: close\r\n\r\n503 Service Unavailable";

}  // namespace

bool Server::State::SetIdle(int fd, bool idle) {
  std::lock_guard lock(mu);
  if (closing) return false;
  connections[fd] = idle;
  return true;
}

void Server::State::Forget(int fd) {
  std::lock_guard lock(mu);
  connections.erase(fd);
  connections_changed.notify_all();
}

Server::Server(ServerOptions options, ServeFunc serve)
    : state_(std::make_shared<State>(std::move(options), std::move(serve))) {}

Server::~Server() { Close(); }

const ServerOptions& Server::Options() const { return state_->options; }

std::string Server::BoundAddress() const {
  std::lock_guard lock(state_->mu);
  return state_->bound_address;
}

base::Error Server::Listen() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closing) return kErrServerClosed;
    if (state_->listen_fd >= 0) return {};
  }
  auto listening = http::Listen(state_->options.address);
  if (!listening) return listening.error();
  std::lock_guard lock(state_->mu);
  if (state_->closing || state_->listen_fd >= 0) {
    // Closed meanwhile, or another caller bound first.
    ::close(*listening);
    return state_->closing ? kErrServerClosed : base::Error();
  }
  state_->listen_fd = *listening;
  state_->bound_address = LocalAddress(*listening);
  return {};
}

base::Error Server::Serve(const base::Context& base_ctx) {
  if (base::Error err = Listen()) return err;
  int listen_fd = -1;
  {
    std::lock_guard lock(state_->mu);
    listen_fd = state_->listen_fd;
  }

  base::Error result;
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      std::unique_lock lock(state_->mu);
      if (state_->closing) {
        result = kErrServerClosed;
        break;
      }
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EMFILE || error == ENFILE) {
        // Out of descriptors: give running connections a moment to end.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      result = base::Error::New(
          fmt::format("accept tcp {}: {}", state_->bound_address, std::strerror(error)));
      break;
    }
    bool admitted = false;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->closing && state_->connections.size() < state_->options.max_connections) {
        state_->connections.emplace(fd, false);
        admitted = true;
      }
    }
    if (!admitted) {
      (void)SendAll(fd, kServiceUnavailable);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      continue;
    }
    std::thread(ServeConnection, state_, fd, base_ctx).detach();
  }
  std::lock_guard lock(state_->mu);
  ::close(listen_fd);
  state_->listen_fd = -1;
  return result;
}

base::Error Server::Shutdown(const base::Context& ctx) {
  {
    std::lock_guard lock(state_->mu);
    state_->closing = true;
    if (state_->listen_fd >= 0) ::shutdown(state_->listen_fd, SHUT_RDWR);
    // Idle connections go now; busy ones end after their answer.
    for (const auto& [fd, idle] : state_->connections) {
      if (idle) ::shutdown(fd, SHUT_RDWR);
    }
  }
  std::unique_lock lock(state_->mu);
  while (!state_->connections.empty()) {
    if (ctx.Done()) return ctx.Err();
    state_->connections_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  return {};
}

void Server::Close() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  if (state_->listen_fd >= 0) ::shutdown(state_->listen_fd, SHUT_RDWR);
  for (const auto& [fd, idle] : state_->connections) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace lib::http
