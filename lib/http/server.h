#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "lib/http/request.h"
#include "lib/http/response_writer.h"

namespace lib::http {

// What Listen and Serve return after Shutdown or Close: "http: Server closed".
extern const base::Error kErrServerClosed;

struct ServerOptions {
  std::string address;                       // "host:port"
  std::chrono::nanoseconds read_timeout{0};  // whole request, header and body; 0: none
  std::size_t max_header_bytes = 1 << 20;    // beyond: 431
  std::size_t max_connections = 1024;        // connection threads; beyond: 503
};

// Serves one request; the context ends when the client goes away, when the request ends or when
// the server's base context ends.
using ServeFunc = std::function<void(Request&, ResponseWriter&, const base::Context&)>;

// An HTTP/1.1 server: one thread per connection, persistent connections, chunked answers for
// bodies that are flushed or outgrow the first 4 KiB (otherwise a Content-Length), request bodies
// read as the handler asks for them.
class Server {
 public:
  Server(ServerOptions options, ServeFunc serve);
  // Closes the server; connection threads still running finish on their own.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket, after which BoundAddress is known (useful with port 0). Fails
  // when the address cannot be bound, or with kErrServerClosed after Shutdown or Close.
  [[nodiscard]] base::Error Listen();

  // Accepts and serves until Shutdown or Close (then kErrServerClosed); listens first unless
  // Listen succeeded already. Every request context derives from `base_ctx`.
  [[nodiscard]] base::Error Serve(const base::Context& base_ctx);

  // Stops accepting at once, closes idle connections and waits until the active requests have
  // been answered or `ctx` ends (then its error).
  base::Error Shutdown(const base::Context& ctx);

  // Stops at once, cutting every connection.
  void Close();

  // The bound address once listening ("127.0.0.1:6059"); empty before.
  std::string BoundAddress() const;
  const ServerOptions& Options() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lib::http
