#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "lib/http/request.h"
#include "lib/http/response_writer.h"
#include "lib/log/level.h"

namespace lib::http {

// What Listen and Serve return after Shutdown or Close: "http: Server closed".
extern const base::Error kErrServerClosed;

// What Request::ReadAll fails with, by default, past ServerOptions::max_whole_body_bytes:
// "http: request body too large".
extern const base::Error kErrBodyTooLarge;

// Where the server reports what it does about misbehaving clients and its own limits: refusals,
// timeouts, descriptor back-off, handlers that throw. One line each.
using ServerLog = std::function<void(lib::log::Level, std::string)>;

// Why the server answered a request itself, before any handler saw it. The reasons are fixed
// texts, few enough to be the values of a metric's label.
struct RefusalKind {
  int status = 0;
  std::string_view reason;
};
// The request line or header could not be parsed, or the target is not a path.
inline constexpr RefusalKind kRefusedMalformed{400, "malformed request"};
// No complete header within the read or header timeout.
inline constexpr RefusalKind kRefusedHeaderTimeout{408, "header timeout"};
// The header is larger than max_header_bytes.
inline constexpr RefusalKind kRefusedHeaderTooLarge{431, "header too large"};
// max_connections requests are being served already.
inline constexpr RefusalKind kRefusedBusy{503, "all threads busy"};
// No thread could be started for the request.
inline constexpr RefusalKind kRefusedNoThread{503, "no thread"};
inline constexpr RefusalKind kRefusalKinds[] = {kRefusedMalformed, kRefusedHeaderTimeout,
                                                kRefusedHeaderTooLarge, kRefusedBusy,
                                                kRefusedNoThread};

// One refused request. A body too large to read whole is not among them: the handler learns of
// it (body_too_large) and answers itself.
struct Refusal {
  RefusalKind kind;
  std::string_view peer;    // "ip:port" of the client
  std::string_view detail;  // what went wrong, for people ("bad method"); may be empty
};

// Called once for every refused request, after its answer went out, on the thread that refused
// it (a request thread, or the one that hands connections to them): it must be quick, must not
// block and must not throw. The texts of the refusal last only as long as the call.
using RefusalHook = std::function<void(const Refusal&)>;

// Every limit bounds what one client can hold of the server: a thread, a descriptor, memory.
struct ServerOptions {
  std::string address = {};  // "host:port"
  // The whole request, header and body, from its first byte; 0: none (the header still gets
  // header_timeout). Past it: the header is answered 408, a body read fails with kErrIoTimeout.
  std::chrono::nanoseconds read_timeout{0};
  // The request header from its first byte, when read_timeout is 0; past it: 408.
  std::chrono::nanoseconds header_timeout{std::chrono::seconds(60)};
  // A connection waiting for a request (a new one, or between requests) is closed after this
  // long. It holds no thread meanwhile, only its descriptor.
  std::chrono::nanoseconds idle_timeout{std::chrono::seconds(120)};
  // A client that takes no byte of an answer for this long is cut off and the request's context
  // ends, so the handler and its helpers stop; 0: no limit.
  std::chrono::nanoseconds stall_timeout{std::chrono::seconds(120)};
  std::size_t max_header_bytes = 1 << 20;  // beyond: 431
  // A body read whole into memory (Request::ReadAll; binding a JSON body reads it so). Beyond,
  // ReadAll fails with `body_too_large`, which the service may make its own answer (413).
  // Bodies read as streams (Request::ReadBody) are not bounded.
  std::size_t max_whole_body_bytes = 64 << 20;
  base::Error body_too_large = kErrBodyTooLarge;
  // Requests served at once, each on a thread of its own; beyond: 503. Connections waiting for a
  // request do not count.
  std::size_t max_connections = 1024;
  // Refusals are warnings here too, but at most 10 lines a second: a line then says how many
  // were left out.
  ServerLog log = {};           // none: nothing is reported
  RefusalHook on_refused = {};  // every refusal, without bound: for counting them
};

// Serves one request; the context ends when the client goes away, when the request ends or when
// the server's base context ends.
using ServeFunc = std::function<void(Request&, ResponseWriter&, const base::Context&)>;

// An HTTP/1.1 server: persistent connections, chunked answers for bodies that are flushed or
// outgrow the first 4 KiB (otherwise a Content-Length), request bodies read as the handler asks
// for them. A connection holds a thread only while a request of it is served; between requests it
// waits on one shared epoll thread. Every thread is owned and joined by the server.
class Server {
 public:
  Server(ServerOptions options, ServeFunc serve);
  // Closes the server and joins its threads; handlers still running see their context end and
  // their connection cut first.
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

  // Stops at once: cuts every connection and ends every request's context.
  void Close();

  // The bound address once listening ("127.0.0.1:6059"); empty before.
  std::string BoundAddress() const;
  const ServerOptions& Options() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lib::http
