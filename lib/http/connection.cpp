// The per-connection loop: HTTP/1.1 parsing (Beast's parser, fed from the socket by us), request
// bodies read on demand, and the response writer.

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <ctime>

#include "base/ascii.h"
#include "lib/http/server_state.h"
#include "lib/http/socket.h"

namespace lib::http {
namespace {

namespace beast_http = boost::beast::http;
using boost::beast::error_code;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kUnbufferedAfter = 4096;  // answers larger than this go out chunked
constexpr std::size_t kMaxDrain = 256 * 1024;   // unread body worth reading to keep the connection

// The Date header's value; formatted once per second per thread.
const std::string& HttpDate() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[40];
    text.assign(buffer, std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &utc));
    formatted_at = now;
  }
  return text;
}

std::string_view Reason(int status) {
  return beast_http::obsolete_reason(static_cast<beast_http::status>(status));
}

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The answer to a request refused before any handler saw it; a HEAD request's answer has no body,
// or the client would read the text as the start of another answer.
void SendPlainError(int fd, int status, bool head = false) {
  const std::string text = fmt::format("{} {}", status, Reason(status));
  (void)SendAll(fd, fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                text, text.size(), head ? "" : text));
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

class Connection;

// Buffers the start of an answer so that small answers go out in one piece with a length;
// anything flushed or larger goes out chunked.
class ConnectionWriter : public ResponseWriter {
 public:
  ConnectionWriter(int fd, bool head) : fd_(fd), head_(head) {}

  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (!Written()) status_ = status;
  }
  void WriteHeaderNow() override {
    if (!Written()) size_ = 0;
  }
  base::Result<std::size_t> Write(std::string_view data) override;
  base::Result<std::size_t> WriteString(std::string_view data) override { return Write(data); }
  base::Error Flush() override;
  int Status() const override { return status_; }
  std::int64_t Size() const override { return size_; }
  bool Written() const override { return size_ != -1; }

  // Sends whatever has not gone out yet and ends the answer.
  base::Error Finish(bool close);
  bool Failed() const { return static_cast<bool>(failed_); }
  bool HeaderSent() const { return header_sent_; }

 private:
  base::Error SendHeader(std::optional<std::size_t> content_length, bool close);
  base::Error SendBodyPart(std::string_view data);
  base::Error Fail(base::Error err) {
    failed_ = err;
    return err;
  }

  const int fd_;
  const bool head_;
  Headers headers_;
  int status_ = 200;
  std::int64_t size_ = -1;
  bool header_sent_ = false;
  bool chunked_ = false;
  std::string buffer_;
  base::Error failed_;
};

base::Error ConnectionWriter::SendHeader(std::optional<std::size_t> content_length, bool close) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status_, Reason(status_));
  if (!headers_.Has("Date")) headers_.Set("Date", HttpDate());
  if (BodyAllowed(status_) && !headers_.Has("Content-Type") && size_ > 0) {
    headers_.Set("Content-Type", "text/plain; charset=utf-8");
  }
  if (BodyAllowed(status_) && !headers_.Has("Content-Length")) {
    if (content_length) {
      headers_.Set("Content-Length", std::to_string(*content_length));
    } else {
      headers_.Set("Transfer-Encoding", "chunked");
      chunked_ = true;
    }
  }
  if (close) headers_.Set("Connection", "close");
  for (const auto& [name, value] : headers_) head += name + ": " + value + "\r\n";
  head += "\r\n";
  header_sent_ = true;
  const std::string pending = std::move(buffer_);
  buffer_.clear();
  if (content_length) {
    // The whole answer is known: one send.
    if (!head_ && BodyAllowed(status_)) head += pending;
    if (base::Error err = SendAll(fd_, head)) return Fail(err);
    return {};
  }
  if (base::Error err = SendAll(fd_, head)) return Fail(err);
  return SendBodyPart(pending);
}

base::Error ConnectionWriter::SendBodyPart(std::string_view data) {
  if (data.empty() || head_ || !BodyAllowed(status_)) return {};
  // A chunk leaves in one gathered send: its size line, the data as it is, the line end.
  base::Error err = chunked_ ? SendAll(fd_, {fmt::format("{:x}\r\n", data.size()), data, "\r\n"})
                             : SendAll(fd_, data);
  return err ? Fail(err) : base::Error();
}

base::Result<std::size_t> ConnectionWriter::Write(std::string_view data) {
  WriteHeaderNow();
  if (failed_) return base::Fail(failed_);
  size_ += static_cast<std::int64_t>(data.size());
  if (!header_sent_ && buffer_.size() + data.size() <= kUnbufferedAfter) {
    buffer_.append(data);
    return data.size();
  }
  if (!header_sent_) {
    if (base::Error err = SendHeader(std::nullopt, false)) return base::Fail(err);
  }
  if (base::Error err = SendBodyPart(data)) return base::Fail(err);
  return data.size();
}

base::Error ConnectionWriter::Flush() {
  WriteHeaderNow();
  if (failed_) return failed_;
  if (!header_sent_) return SendHeader(std::nullopt, false);
  return {};
}

base::Error ConnectionWriter::Finish(bool close) {
  WriteHeaderNow();
  if (failed_) return failed_;
  if (!header_sent_) return SendHeader(buffer_.size(), close);
  if (chunked_ && !head_) {
    if (base::Error err = SendAll(fd_, "0\r\n\r\n")) return Fail(err);
  }
  return {};
}

class Connection : public BodySource {
 public:
  Connection(std::shared_ptr<Server::State> state, int fd, base::Context base_ctx)
      : state_(std::move(state)),
        fd_(fd),
        base_ctx_(std::move(base_ctx)),
        peer_(PeerAddress(fd)),
        watch_(state_->watcher.Add(fd)) {}
  ~Connection() override { state_->watcher.Remove(fd_, watch_); }

  void Serve();
  base::Result<std::size_t> Read(char* buffer, std::size_t size) override;

 private:
  enum class HeaderOutcome { kReady, kClosed, kMalformed, kTooLarge };

  HeaderOutcome ReadHeader();
  // Feeds buffered input to the parser, receiving more when it needs more.
  base::Error Advance();
  // Serves one request whose header has been read; false when the connection must close.
  bool ServeRequest(Request& request);

  std::shared_ptr<Server::State> state_;
  const int fd_;
  const base::Context base_ctx_;
  const std::string peer_;
  const std::uint64_t watch_;
  std::string in_;
  std::optional<SteadyTime> deadline_;
  RequestParser* parser_ = nullptr;
  bool send_continue_ = false;
};

Connection::HeaderOutcome Connection::ReadHeader() {
  bool idle = in_.empty();
  for (;;) {
    if (!in_.empty()) {
      if (idle) {
        idle = false;
        if (!state_->SetIdle(fd_, false)) return HeaderOutcome::kClosed;
      }
      error_code ec;
      const std::size_t used = parser_->put(boost::asio::buffer(in_), ec);
      in_.erase(0, used);
      // The parser may have gone on into the body (a first chunk sent with the header) and ask
      // for more: the header is done all the same, and the handler reads the body.
      if ((!ec || ec == beast_http::error::need_more) && parser_->is_header_done()) {
        return HeaderOutcome::kReady;
      }
      if (ec == beast_http::error::header_limit) return HeaderOutcome::kTooLarge;
      if (ec && ec != beast_http::error::need_more) return HeaderOutcome::kMalformed;
    }
    char buffer[16384];
    auto n = ReceiveSome(fd_, buffer, sizeof buffer, deadline_);
    if (!n || *n == 0) return HeaderOutcome::kClosed;
    in_.append(buffer, *n);
  }
}

base::Error Connection::Advance() {
  if (send_continue_) {
    send_continue_ = false;
    if (base::Error err = SendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n")) return err;
  }
  for (;;) {
    if (!in_.empty()) {
      error_code ec;
      const std::size_t used = parser_->put(boost::asio::buffer(in_), ec);
      in_.erase(0, used);
      if (ec && ec != beast_http::error::need_more) {
        return base::Error::New("malformed request body: " + ec.message());
      }
      if (!parser_->body.empty() || parser_->is_done()) return {};
      if (!ec && used > 0) continue;
    }
    char buffer[kReadChunk];
    auto n = ReceiveSome(fd_, buffer, sizeof buffer, deadline_);
    if (!n) return n.error();
    if (*n == 0) return base::Error::New("unexpected EOF");
    in_.append(buffer, *n);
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
  if (!request.SetTarget(parser_->target)) {
    SendPlainError(fd_, 400, request.method == "HEAD");
    return false;
  }
  request.host = std::string(request.headers.Get("Host"));
  request.remote_addr = peer_;
  if (parser_->chunked()) {
    request.content_length.reset();
  } else {
    request.content_length = parser_->content_length().value_or(0);
  }
  send_continue_ = base::EqualFoldAscii(request.headers.Get("Expect"), "100-continue");
  request.SetBody(this);

  ConnectionWriter writer(fd_, request.method == "HEAD");
  auto [ctx, cancel] = base::WithCancel(base_ctx_);
  state_->watcher.OnHangup(watch_, cancel);
  bool failed = false;
  try {
    state_->serve(request, writer, ctx);
  } catch (...) {
    failed = true;  // nothing above caught it: answer 500 if we still can, then close
    if (!writer.HeaderSent()) {
      writer.Header().Del("Content-Length");
      writer.WriteHeader(500);
    }
  }
  state_->watcher.OnHangup(watch_, nullptr);
  cancel();

  // Whatever the handler left of the body is read away, unless that is too much.
  send_continue_ = false;
  std::size_t drained = 0;
  char scratch[16384];
  while (!parser_->is_done() && drained < kMaxDrain) {
    auto n = Read(scratch, sizeof scratch);
    if (!n || *n == 0) break;
    drained += *n;
  }
  bool keep_alive = !failed && parser_->keep_alive() && parser_->is_done() &&
                    !base::EqualFoldAscii(writer.Header().Get("Connection"), "close");
  {
    std::lock_guard lock(state_->mu);
    keep_alive = keep_alive && !state_->closing;
  }
  if (writer.Finish(!keep_alive)) return false;
  return keep_alive && !writer.Failed();
}

void Connection::Serve() {
  for (;;) {
    Request request;
    RequestParser parser(request);
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(state_->options.max_header_bytes, UINT32_MAX)));
    parser.body_limit(boost::none);
    parser.eager(true);
    parser_ = &parser;
    const auto timeout = state_->options.read_timeout;
    deadline_.reset();
    if (timeout.count() > 0) deadline_ = std::chrono::steady_clock::now() + timeout;
    if (in_.empty() && !state_->SetIdle(fd_, true)) return;

    const HeaderOutcome outcome = ReadHeader();
    if (outcome == HeaderOutcome::kClosed) return;
    if (outcome == HeaderOutcome::kTooLarge) return SendPlainError(fd_, 431);
    if (outcome == HeaderOutcome::kMalformed) return SendPlainError(fd_, 400);
    if (!ServeRequest(request)) return;
  }
}

}  // namespace

void ServeConnection(std::shared_ptr<Server::State> state, int fd, base::Context base_ctx) {
  SetNoDelay(fd);
  {
    Connection connection(state, fd, std::move(base_ctx));
    connection.Serve();
  }
  state->Forget(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace lib::http
