#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "lib/http/routing.h"
#include "lib/http/server.h"

namespace api::http {

// The connector's HTTP server: listen address, read timeout and header limit from the
// configuration, the server's other limits at their defaults (a JSON body past the limit is
// answered 413 with the REST error body), its reports through the system logger, the requests it
// refuses before routing counted in "http_refused_requests_total" at /metrics_v2; serving the
// router, which must have been built first (its metrics factory makes the registry that count
// goes to).
class Server {
 public:
  explicit Server(std::shared_ptr<lib::http::Router> router);

  // Logs "HTTP server listening on <address>" (the bound address, so a configured port 0 shows
  // the port taken), then serves until the server stops; request contexts derive from `ctx`. Always
  // returns the reason it stopped, wrapped with "HttpServer Start ListenAndServe failed" (also
  // after a graceful Shutdown).
  base::Error Start(const base::Context& ctx);
  // Stops listening at once and waits for the active requests until `ctx` ends.
  base::Error Shutdown(const base::Context& ctx) { return server_.Shutdown(ctx); }
  void Close() { server_.Close(); }
  std::string BoundAddress() const { return server_.BoundAddress(); }

 private:
  std::shared_ptr<lib::http::Router> router_;
  lib::http::Server server_;
};

std::shared_ptr<Server> NewServer(std::shared_ptr<lib::http::Router> router);

}  // namespace api::http
