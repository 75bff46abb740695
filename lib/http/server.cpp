#include "lib/http/server.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/http/server_state.h"
#include "lib/http/socket.h"

namespace lib::http {

const base::Error kErrServerClosed = base::Error::New("http: Server closed");
const base::Error kErrBodyTooLarge = base::Error::New("http: request body too large");

namespace {

// Dispatch sends this as raw bytes, without a ResponseWriter, so the length must be kept in step
// with the body by hand: 3 + 1 + 7 + 1 + 11 = 23.
constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 23\r\nConnection: close\r\n\r\n503 Service Unavailable";

// Out of descriptors, the accept loop waits this long for connections to end before it tries
// again (the pending connection stays in the listen queue meanwhile).
constexpr std::chrono::milliseconds kDescriptorBackOff{5};

}  // namespace

// Reads options.log, not o.log, because o has been moved from by then. Both callbacks capture
// `this`, so a State must stay at one address.
Server::State::State(ServerOptions o, ServeFunc s)
    : options(std::move(o)),
      serve(std::move(s)),
      refusal_log(options.log),
      poller([this](std::unique_ptr<ClientConnection> c) { Dispatch(std::move(c)); }, options.log),
      workers(options.max_connections,
              [this](std::unique_ptr<ClientConnection> c) { ServeRequests(*this, std::move(c)); }) {
}

Server::State::~State() { poller.Stop(); }

bool Server::State::Closing() {
  std::lock_guard lock(mu);
  return closing;
}

void Server::State::Log(lib::log::Level level, std::string message) const {
  if (options.log) options.log(level, std::move(message));
}

void Server::State::Refused(const RefusalKind& kind, std::string_view peer,
                            std::string_view detail) {
  // Holds views, not copies: the peer text must outlive both calls, so Dispatch reports before it
  // gives the connection away.
  const Refusal refusal{.kind = kind, .peer = peer, .detail = detail};
  if (options.on_refused) options.on_refused(refusal);
  refusal_log.Report(refusal);
}

void Server::State::Accept(base::ScopedFd fd, const base::Context& base_ctx) {
  SetNoDelay(fd.Get());
  if (options.stall_timeout.count() > 0) SetSendTimeout(fd.Get(), options.stall_timeout);
  auto connection = std::make_unique<ClientConnection>();
  connection->peer = PeerAddress(fd.Get());
  connection->fd = std::move(fd);
  connection->base_ctx = base::WithCancel(base_ctx).first;
  poller.Add(std::move(connection), std::chrono::steady_clock::now() + options.idle_timeout);
}

void Server::State::Dispatch(std::unique_ptr<ClientConnection> connection) {
  if (Closing()) return poller.Close(std::move(connection));
  // Passed without a move, since a refused connection is still needed here for the answer and the
  // close.
  const base::Error refused = workers.Run(connection);
  if (!refused) return;
  // The request is read away while the connection closes, so the answer is not lost to a reset.
  (void)SendAll(connection->fd.Get(), kServiceUnavailable, connection->peer);
  if (refused.Is(kErrAllWorkersBusy)) {
    Refused(kRefusedBusy, connection->peer);
  } else {
    Refused(kRefusedNoThread, connection->peer, refused.Text());
  }
  poller.Close(std::move(connection));
}

Server::Server(ServerOptions options, ServeFunc serve)
    : state_(std::make_unique<State>(std::move(options), std::move(serve))) {}

Server::~Server() { Close(); }

const ServerOptions& Server::Options() const { return state_->options; }

std::string Server::BoundAddress() const {
  std::lock_guard lock(state_->mu);
  return state_->bound_address;
}

base::Error Server::Listen() {
  {
    // The lock is dropped while binding, so what is checked here has to be checked again
    // afterwards.
    std::lock_guard lock(state_->mu);
    if (state_->closing) return kErrServerClosed;
    if (state_->listener.Valid()) return {};
  }
  auto listening = http::Listen(state_->options.address);
  if (!listening) return listening.error();
  std::lock_guard lock(state_->mu);
  // Closed meanwhile, or another caller bound first: the new socket closes here.
  if (state_->closing) return kErrServerClosed;
  if (state_->listener.Valid()) return {};
  state_->bound_address = LocalAddress(listening->Get());
  state_->listener = std::move(*listening);
  return {};
}

base::Error Server::Serve(const base::Context& base_ctx) {
  if (base::Error err = Listen()) return err;
  int listen_fd = -1;
  auto [ctx, cancel] = base::WithCancel(base_ctx);
  {
    std::lock_guard lock(state_->mu);
    // Shutdown and Close only shut this socket down and leave closing it to the end of Serve, so
    // the number cannot come to mean another file while accept uses it.
    listen_fd = state_->listener.Get();
    state_->cancel_requests = cancel;
  }

  base::Error result;
  bool backing_off = false;
  for (;;) {
    base::ScopedFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.Valid()) {
      backing_off = false;
      state_->Accept(std::move(fd), ctx);
      continue;
    }
    // Saved first, as the calls below may overwrite errno.
    const int error = errno;
    // Comes before the error is examined: a listener that was shut down also makes accept fail.
    if (state_->Closing()) {
      result = kErrServerClosed;
      break;
    }
    if (error == EINTR || error == ECONNABORTED) continue;
    if (error == EMFILE || error == ENFILE) {
      // Only the first failure of a run is logged; at one try every 5 ms it could otherwise be up
      // to 200 lines a second.
      if (!backing_off) {
        state_->Log(lib::log::Level::kWarning,
                    fmt::format("http: out of file descriptors ({}): accepting again as "
                                "connections end",
                                std::strerror(error)));
      }
      backing_off = true;
      std::this_thread::sleep_for(kDescriptorBackOff);
      continue;
    }
    result =
        base::Error::New(fmt::format("accept tcp {}: {}", BoundAddress(), std::strerror(error)));
    break;
  }
  std::lock_guard lock(state_->mu);
  state_->listener = {};
  return result;
}

base::Error Server::Shutdown(const base::Context& ctx) {
  {
    std::lock_guard lock(state_->mu);
    state_->closing = true;
    if (state_->listener.Valid()) ::shutdown(state_->listener.Get(), SHUT_RDWR);
  }
  // Idle connections go now; busy ones end after their answer.
  state_->poller.StopParking();
  // When `ctx` ends first, the active requests go on, and Shutdown may be called again to wait for
  // them.
  return state_->workers.WaitIdle(ctx);
}

void Server::Close() {
  base::CancelFn cancel;
  {
    std::lock_guard lock(state_->mu);
    state_->closing = true;
    if (state_->listener.Valid()) ::shutdown(state_->listener.Get(), SHUT_RDWR);
    // Copied under the lock but called after it is released, so that whatever cancelling sets off
    // may lock mu itself. Empty if Serve never stored one.
    cancel = state_->cancel_requests;
  }
  state_->poller.StopParking();
  state_->poller.CutAll();
  if (cancel) cancel();
}

}  // namespace lib::http
