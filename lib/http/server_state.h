#pragma once

// Internal to the server: the state its threads share.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/scoped_fd.h"
#include "lib/http/client_connection.h"
#include "lib/http/poller.h"
#include "lib/http/refusal_log.h"
#include "lib/http/server.h"
#include "lib/http/workers.h"

namespace lib::http {

struct Server::State {
  State(ServerOptions o, ServeFunc s);
  // Stops the poller first, so that no connection is handed to the workers while they end.
  ~State();

  bool Closing();
  void Log(lib::log::Level level, std::string message) const;
  // Reports a request answered with `kind` before any handler saw it; call it after the answer.
  void Refused(const RefusalKind& kind, std::string_view peer, std::string_view detail = {});
  // Takes an accepted connection and parks it until its first request.
  void Accept(base::ScopedFd fd, const base::Context& base_ctx);
  // Gives a connection whose client sent bytes to a worker, or refuses it with 503. Runs on the
  // poller thread.
  void Dispatch(std::unique_ptr<ClientConnection> connection);

  const ServerOptions options;
  const ServeFunc serve;

  std::mutex mu;
  // Guarded by mu:
  base::ScopedFd listener;
  bool closing = false;
  std::string bound_address;
  base::CancelFn cancel_requests;  // ends every request context of the running Serve

  // Declared in this order so that the workers, which hand connections back to the poller,
  // end before it, and both before the refusal log they report to.
  RefusalLog refusal_log;
  Poller poller;
  Workers workers;
};

// Serves requests of `connection` on the calling worker thread while its client sends them, then
// parks the connection again or closes it.
void ServeRequests(Server::State& state, std::unique_ptr<ClientConnection> connection);

// Serves a connection that the server did not accept (the fuzz target's socket pair) on the
// calling thread until its client is done; owns and closes `fd`. Hang-ups are not watched.
void ServeConnection(std::shared_ptr<Server::State> state, int fd, base::Context base_ctx);

}  // namespace lib::http
