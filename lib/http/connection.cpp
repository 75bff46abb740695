// The per-connection loop of a worker thread: HTTP/1.1 parsing (Beast's parser, fed from the
// socket by us), request bodies read on demand, the handler's call and the connection's end.

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "base/ascii.h"
#include "base/duration.h"
#include "base/io.h"
#include "lib/http/connection_writer.h"
#include "lib/http/server_state.h"
#include "lib/http/socket.h"

namespace lib::http {
namespace {

namespace beast_http = boost::beast::http;
using boost::beast::error_code;

constexpr std::size_t kReadChunk = 64 * 1024;
// Unread body worth reading to keep the connection, and how long that may take.
constexpr std::size_t kMaxDrain = 256 * 1024;
constexpr std::chrono::seconds kMaxDrainTime{1};
// How long a worker waits between requests for any kept-alive client's next one before it stops
// taking them (see Poller::Lingering).
constexpr std::chrono::milliseconds kKeepAliveLinger{5};

// The answer to a request refused before any handler saw it; a HEAD request's answer has no body,
// or the client would read the text as the start of another answer.
void SendPlainError(const ClientConnection& client, int status, bool head = false) {
  const std::string text = fmt::format("{} {}", status, Reason(status));
  (void)SendAll(client.fd.Get(),
                fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                            text, text.size(), head ? "" : text),
                client.peer);
}

// Collects the request line and header into a Request and keeps body bytes until they are read.
class RequestParser : public beast_http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}

  std::string target;
  std::string body;  // parsed body bytes not yet handed to the handler

 private:
  void on_request_impl(beast_http::verb, boost::beast::string_view method,
                       boost::beast::string_view request_target, int version,
                       error_code&) override {
    request_.method = std::string(method);
    target = std::string(request_target);
    request_.proto = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(beast_http::field, boost::beast::string_view name,
                     boost::beast::string_view value, error_code&) override {
    request_.headers.Add(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view data, error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view data,
                                 error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
};

class Connection : public base::Reader {
 public:
  Connection(Server::State& state, ClientConnection& client) : state_(state), client_(client) {}

  // Serves requests while the client's bytes are at hand; true when the connection may wait for
  // another request, false when it must close.
  bool Serve();
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override;

 private:
  enum class HeaderOutcome { kReady, kClosed, kTimedOut, kMalformed, kTooLarge };

  // On kMalformed, header_error_ says what the parser found wrong.
  HeaderOutcome ReadHeader();
  // Feeds buffered input to the parser, receiving more when it needs more.
  base::Error Advance();
  // Serves one request whose header has been read; false when the connection must close.
  bool ServeRequest(Request& request);
  // Reads away what the handler left of the body, so that the connection can serve another
  // request; false when that is too much or too slow (the connection then closes, and the poller
  // reads away what still comes).
  bool DrainBody();
  void Log(lib::log::Level level, std::string message) { state_.Log(level, std::move(message)); }
  // Answers a request that no handler will see with a plain `kind.status` and reports it.
  void Refuse(const RefusalKind& kind, std::string_view detail, bool head = false) {
    SendPlainError(client_, kind.status, head);
    state_.Refused(kind, client_.peer, detail);
  }

  Server::State& state_;
  ClientConnection& client_;
  std::string& in_ = client_.pending;
  std::optional<SteadyTime> header_deadline_;  // none: no limit
  std::optional<SteadyTime> body_deadline_;
  RequestParser* parser_ = nullptr;
  // The parser asked for more than `in_` holds: it gets `in_` again only with more bytes behind
  // it, never the same bytes twice (Beast's parser relies on that, and asserts it).
  bool needs_more_ = false;
  error_code header_error_;
  bool send_continue_ = false;
};

Connection::HeaderOutcome Connection::ReadHeader() {
  for (;;) {
    if (!in_.empty()) {
      error_code ec;
      const std::size_t used = parser_->put(boost::asio::buffer(in_), ec);
      in_.erase(0, used);
      needs_more_ = ec == beast_http::error::need_more;
      // The parser may have gone on into the body (a first chunk sent with the header) and ask
      // for more: the header is done all the same, and the handler reads the body.
      if ((!ec || ec == beast_http::error::need_more) && parser_->is_header_done()) {
        return HeaderOutcome::kReady;
      }
      if (ec == beast_http::error::header_limit) return HeaderOutcome::kTooLarge;
      if (ec && ec != beast_http::error::need_more) {
        header_error_ = ec;
        return HeaderOutcome::kMalformed;
      }
    }
    char buffer[16384];
    auto n = ReceiveSome(client_.fd.Get(), buffer, sizeof buffer, header_deadline_);
    if (!n) return n.error().Is(kErrIoTimeout) ? HeaderOutcome::kTimedOut : HeaderOutcome::kClosed;
    if (*n == 0) return HeaderOutcome::kClosed;
    in_.append(buffer, *n);
    needs_more_ = false;
  }
}

base::Error Connection::Advance() {
  if (send_continue_) {
    send_continue_ = false;
    if (base::Error err =
            SendAll(client_.fd.Get(), "HTTP/1.1 100 Continue\r\n\r\n", client_.peer)) {
      return err;
    }
  }
  for (;;) {
    if (!in_.empty() && !needs_more_) {
      error_code ec;
      const std::size_t used = parser_->put(boost::asio::buffer(in_), ec);
      in_.erase(0, used);
      needs_more_ = ec == beast_http::error::need_more;
      if (ec && ec != beast_http::error::need_more) {
        return base::Error::New("malformed request body: " + ec.message());
      }
      if (!parser_->body.empty() || parser_->is_done()) return {};
      if (!ec && used > 0) continue;
    }
    char buffer[kReadChunk];
    auto n = ReceiveSome(client_.fd.Get(), buffer, sizeof buffer, body_deadline_);
    if (!n) return n.error();
    if (*n == 0) return base::Error::New("unexpected EOF");
    in_.append(buffer, *n);
    needs_more_ = false;
  }
}

base::Result<std::size_t> Connection::Read(char* buffer, std::size_t size) {
  if (parser_->body.empty() && !parser_->is_done()) {
    if (base::Error err = Advance()) return base::Fail(err);
  }
  const std::size_t n = std::min(size, parser_->body.size());
  std::copy_n(parser_->body.data(), n, buffer);
  parser_->body.erase(0, n);
  return n;
}

bool Connection::ServeRequest(Request& request) {
  const int fd = client_.fd.Get();
  if (!request.SetTarget(parser_->target)) {
    Refuse(kRefusedMalformed, "the request target is not a path", request.method == "HEAD");
    return false;
  }
  request.host = std::string(request.headers.Get("Host"));
  request.remote_addr = client_.peer;
  if (parser_->chunked()) {
    request.content_length.reset();
  } else {
    request.content_length = parser_->content_length().value_or(0);
  }
  send_continue_ = base::EqualFoldAscii(request.headers.Get("Expect"), "100-continue");
  request.SetBody(this);
  request.LimitReadAll(state_.options.max_whole_body_bytes, state_.options.body_too_large);

  auto [ctx, cancel] = base::WithCancel(client_.base_ctx);
  // What the writer's callback needs, in one place: a callback of one reference needs no memory
  // of its own.
  struct Stall {
    Connection& connection;
    const Request& request;
    const base::CancelFn& cancel;
    bool stalled = false;
  } stall{*this, request, cancel};
  ConnectionWriter writer(fd, client_.peer, request.method == "HEAD", [&stall] {
    stall.stalled = true;
    stall.connection.Log(
        lib::log::Level::kWarning,
        fmt::format("http: cut off {} ({} {}): it took no byte of the answer for {}",
                    stall.connection.client_.peer, stall.request.method, stall.request.path,
                    base::FormatDuration(stall.connection.state_.options.stall_timeout)));
    stall.cancel();
  });
  client_.hangup.OnHangup(cancel);
  bool failed = false;
  try {
    state_.serve(request, writer, ctx);
  } catch (const std::exception& e) {
    failed = true;
    Log(lib::log::Level::kError, fmt::format("http: the handler of {} {} failed: {}",
                                             request.method, request.path, e.what()));
  } catch (...) {
    failed = true;
    Log(lib::log::Level::kError, fmt::format("http: the handler of {} {} failed: {}",
                                             request.method, request.path, "unknown exception"));
  }
  if (failed && !writer.HeaderSent()) {
    // Nothing above caught it: answer 500 if we still can, then close.
    writer.Header().Del("Content-Length");
    writer.WriteHeader(500);
  }
  client_.hangup.OnHangup(nullptr);
  cancel();
  if (stall.stalled) {
    // Nothing more can reach this client: reset rather than wait for it.
    ResetOnClose(fd);
    return false;
  }

  send_continue_ = false;
  const bool keep_alive = !failed && parser_->keep_alive() && DrainBody() &&
                          !base::EqualFoldAscii(writer.Header().Get("Connection"), "close") &&
                          !state_.Closing();
  if (writer.Finish(!keep_alive)) return false;
  return keep_alive && !writer.Failed();
}

bool Connection::DrainBody() {
  if (parser_->is_done()) return true;
  const auto remaining = parser_->content_length_remaining();
  if (remaining && *remaining > kMaxDrain) return false;
  const SteadyTime until = std::chrono::steady_clock::now() + kMaxDrainTime;
  if (!body_deadline_ || *body_deadline_ > until) body_deadline_ = until;
  std::size_t drained = 0;
  char scratch[16384];
  while (!parser_->is_done() && drained < kMaxDrain) {
    auto n = Read(scratch, sizeof scratch);
    if (!n || *n == 0) break;
    drained += *n;
  }
  return parser_->is_done();
}

bool Connection::Serve() {
  const ServerOptions& options = state_.options;
  // Bytes are at hand: either the poller saw them arrive, or they came after the last request.
  do {
    Request request;
    RequestParser parser(request);
    parser.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
    parser.body_limit(boost::none);
    parser.eager(true);
    parser_ = &parser;
    needs_more_ = false;
    const SteadyTime start = std::chrono::steady_clock::now();
    const bool whole_request_timed = options.read_timeout.count() > 0;
    body_deadline_.reset();
    header_deadline_.reset();
    if (whole_request_timed) {
      body_deadline_ = header_deadline_ = start + options.read_timeout;
    } else if (options.header_timeout.count() > 0) {
      header_deadline_ = start + options.header_timeout;
    }

    switch (ReadHeader()) {
      case HeaderOutcome::kReady:
        break;
      case HeaderOutcome::kClosed:
        return false;
      case HeaderOutcome::kTimedOut:
        Refuse(kRefusedHeaderTimeout,
               fmt::format("no complete request header within {}",
                           base::FormatDuration(whole_request_timed ? options.read_timeout
                                                                    : options.header_timeout)));
        return false;
      case HeaderOutcome::kTooLarge:
        Refuse(kRefusedHeaderTooLarge,
               fmt::format("more than {} bytes of request header", options.max_header_bytes));
        return false;
      case HeaderOutcome::kMalformed:
        // The body may be what was malformed, in the bytes that came with a HEAD request's header.
        Refuse(kRefusedMalformed, header_error_.message(),
               parser.is_header_done() && request.method == "HEAD");
        return false;
    }
    if (!ServeRequest(request)) return false;
  } while (!in_.empty());
  return true;
}

// Serves the requests whose bytes are at hand, then parks the connection for its next one or
// closes it.
void ServeWhileAtHand(Server::State& state, std::unique_ptr<ClientConnection> connection) {
  bool keep = false;
  {
    Connection serving(state, *connection);
    keep = serving.Serve();
  }
  if (keep) {
    state.poller.Park(std::move(connection),
                      std::chrono::steady_clock::now() + state.options.idle_timeout);
  } else {
    state.poller.Close(std::move(connection));
  }
}

}  // namespace

void ServeRequests(Server::State& state, std::unique_ptr<ClientConnection> connection) {
  const std::uint64_t token = connection->token;
  ServeWhileAtHand(state, std::move(connection));
  Poller::Lingering lingering(state.poller, token);
  while ((connection = lingering.Next(kKeepAliveLinger))) {
    ServeWhileAtHand(state, std::move(connection));
  }
}

void ServeConnection(std::shared_ptr<Server::State> state, int fd, base::Context base_ctx) {
  ClientConnection connection;
  connection.fd = base::ScopedFd(fd);
  connection.peer = PeerAddress(fd);
  connection.base_ctx = std::move(base_ctx);
  {
    Connection serving(*state, connection);
    while (serving.Serve()) {
    }
  }
  // The client reads the last answer to its end; the socket closes with `connection`.
  ::shutdown(fd, SHUT_WR);
}

}  // namespace lib::http
