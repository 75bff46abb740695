// The HTTP request parser and the router: the input is what a client sends on one connection
// (any number of requests). The server's own connection loop reads it from a socket pair and
// dispatches each request through a router shaped like the service's (its route table's
// patterns, a route group, path parameters, a catch-all, tracing and recovery middleware) to
// handlers that read bodies and queries and answer in the ways the service does (small answers,
// chunked streams, redirects, errors).
//
// Invariant: what goes back is a sequence of well-formed HTTP/1.1 answers, nothing after them,
// each with only the header fields the server and these handlers write.

#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <set>
#include <string>
#include <thread>

#include "fuzz/fuzz_input.h"
#include "lib/http/recovery.h"
#include "lib/http/routing.h"
#include "lib/http/server_state.h"
#include "lib/http/tracing.h"
#include "lib/trace/baggage_propagator.h"
#include "lib/trace/trace_context_propagator.h"

namespace {

namespace beast_http = boost::beast::http;
using lib::http::Context;

constexpr std::size_t kMaxHeaderBytes = 4096;
constexpr std::size_t kMaxBodyRead = 64 * 1024;

// Reads the body, as handlers that bind it do, up to a bound.
std::string ReadBody(Context& c) {
  std::string body;
  char buffer[1024];
  while (body.size() < kMaxBodyRead) {
    auto n = c.Req().ReadBody(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    body.append(buffer, *n);
  }
  return body;
}

std::unique_ptr<lib::http::Router> NewRouter() {
  lib::trace::SetTextMapPropagator(std::make_shared<lib::trace::CompositePropagator>(
      std::vector<std::shared_ptr<const lib::trace::TextMapPropagator>>{
          std::make_shared<lib::trace::TraceContextPropagator>(),
          std::make_shared<lib::trace::BaggagePropagator>()}));
  auto router = std::make_unique<lib::http::Router>();
  router->Use(lib::http::TracingMiddleware("file-json"));
  router->Use(lib::http::CustomRecoveryWithWriter(
      [](std::string_view) {},
      [](Context& c, std::string_view) { c.String(500, "internal server error"); }));

  router->GET("/api/health-check", {[](Context& c) { c.JSONText(200, "{\"status\":\"ok\"}"); }});
  auto v1 = router->NewGroup("/api/v1", {[](Context& c) { c.Next(); }});
  v1.GET("/metrics", {[](Context& c) { c.String(200, std::string(5000, 'm')); }});
  v1.GET("/info", {[](Context& c) { c.JSONText(200, "{\"name\":\"file-json\"}"); }});
  v1.POST("/get-columns", {[](Context& c) {
            const std::string body = ReadBody(c);
            if (body.empty()) {
              c.JSONText(400, "{\"message\":\"empty body\"}");
              return;
            }
            c.JSONText(200, "{\"bytes\":" + std::to_string(body.size()) + "}");
          }});
  // Streams its answer in chunks like load-data, after reading what it needs of the body.
  v1.POST("/load-data", {[](Context& c) {
                           if (c.Req().Query("limit") == "0") {
                             c.AbortWithStatus(400);
                             return;
                           }
                           c.Next();
                         },
                         [](Context& c) {
                           const std::string body = ReadBody(c);
                           c.Header("Content-Type", "application/x-ndjson");
                           c.Header("Cache-Control", "no-cache");
                           c.Header("Connection", "keep-alive");
                           c.Header("Transfer-Encoding", "chunked");
                           int steps = static_cast<int>(body.size() % 4);
                           c.Stream([&](lib::http::ResponseWriter& w) {
                             (void)w.WriteString(std::string(100 * steps, 'r') + "\n");
                             return --steps > 0;
                           });
                         }});
  v1.POST("/export", {[](Context& c) {
            const std::string body = ReadBody(c);
            c.Data(200, "application/octet-stream", body.substr(0, 8000));
          }});
  v1.POST("/archive", {[](Context& c) { c.JSONText(200, "{\"ID\":\"a\"}"); }});
  v1.POST("/archive/:id/:page_name/export", {[](Context& c) {
            if (c.Param("page_name").size() > 200) throw std::runtime_error("name too long");
            c.String(200, std::string(c.Param("id")) + "/" + std::string(c.Param("page_name")));
          }});
  v1.POST("/archive/:id/download", {[](Context& c) {
            c.Status(200);
            c.Writer().WriteHeaderNow();
            (void)c.Writer().Flush();
            (void)c.Writer().WriteString(c.Param("id"));
          }});
  v1.GET("/aggregate-func-implemented",
         {[](Context& c) { c.JSONText(200, "[\"" + c.Req().Query("x").substr(0, 0) + "sum\"]"); }});
  router->NewGroup("/api/module/v1").POST("/check-connection", {[](Context& c) {
                                            c.Status(ReadBody(c).size() > 3 ? 200 : 400);
                                          }});
  router->GET("/swagger/*any", {[](Context& c) { c.String(200, c.Param("any")); }});
  return router;
}

const std::set<std::string, std::less<>> kAnswerFields = {
    "Date",     "Content-Type",  "Content-Length", "Transfer-Encoding",
    "Location", "Cache-Control", "Connection"};

// A body that is parsed and thrown away: the checks need the framing, not the bytes, and a
// declared length must not become an allocation.
struct DiscardedBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(beast_http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

// The methods of the requests the server will see, in order, read with a parser set like its own.
// A request whose header was read counts even when its body then turns out malformed: the server
// answers it, knowing its method.
std::vector<std::string> RequestMethods(std::string_view input) {
  std::vector<std::string> methods;
  while (!input.empty()) {
    beast_http::request_parser<DiscardedBody> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::system::error_code ec;
    while (!input.empty() && !parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
      input.remove_prefix(used);
      // Need-more means the parser wants more than all that is left: the server would read
      // again and find the end of the connection. Offering the same bytes again breaks the
      // parser's contract (it asserts).
      if (ec) break;
    }
    if (!parser.is_header_done()) return methods;
    methods.push_back(std::string(parser.get().method_string()));
    if (!parser.is_done()) return methods;
  }
  return methods;
}

void CheckAnswers(std::string_view output, const std::vector<std::string>& methods) {
  std::size_t index = 0;  // of the request being answered
  while (!output.empty()) {
    beast_http::response_parser<DiscardedBody> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(boost::none);
    parser.eager(true);
    if (index < methods.size() && methods[index] == "HEAD") parser.skip(true);
    boost::system::error_code ec;
    while (!parser.is_done()) {
      if (output.empty()) {
        // The answer ends with the connection only when it says nothing of its length.
        parser.put_eof(ec);
        FUZZ_CHECK(!ec);
        break;
      }
      const std::size_t used = parser.put(boost::asio::buffer(output.data(), output.size()), ec);
      output.remove_prefix(used);
      if (ec == beast_http::error::need_more) {
        // The parser wants more than all that is left, and nothing more comes: the same, unless
        // bytes it could not use are left over. (Giving it the same bytes again would break its
        // contract.)
        parser.put_eof(ec);
        FUZZ_CHECK(!ec && output.empty());
        break;
      }
      FUZZ_CHECK(!ec);
    }
    const auto& answer = parser.get();
    for (const auto& field : answer) FUZZ_CHECK(kAnswerFields.contains(field.name_string()));
    if (answer.result_int() != 100) ++index;
  }
}

struct Harness {
  Harness()
      : router(NewRouter()),
        state(std::make_shared<lib::http::Server::State>(
            lib::http::ServerOptions{.address = "",
                                     .read_timeout = std::chrono::seconds(5),
                                     .max_header_bytes = kMaxHeaderBytes,
                                     .max_connections = 1},
            // A client that stays until it has its answers: the request context does not end
            // with the write side of the socket pair.
            [this](lib::http::Request& request, lib::http::ResponseWriter& writer,
                   const base::Context&) {
              Context c(request, writer, base::Context::Background());
              router->Serve(c);
            })) {}

  std::unique_ptr<lib::http::Router> router;
  std::shared_ptr<lib::http::Server::State> state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness();
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  const int client = fds[0];
  const std::string_view input = fuzz::AsText(data, size);

  std::string output;
  std::thread peer([&] {
    std::size_t sent = 0;
    while (sent < input.size()) {
      const ssize_t n = ::send(client, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
  });
  lib::http::ServeConnection(harness->state, fds[1], base::Context::Background());
  peer.join();
  ::close(client);
  CheckAnswers(output, RequestMethods(input));
  return 0;
}
