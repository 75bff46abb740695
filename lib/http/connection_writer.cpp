/*
 * Turns a handler's writes into an HTTP/1.1 answer on a socket. Writes gather in buffer_ while the
 * header is unsent and the total stays within 4096 bytes; Finish then sends header and body
 * together with a Content-Length. A larger write or a Flush sends the header early, after which
 * each write goes straight out, chunked unless the handler set a Content-Length. The first failed
 * send is kept in failed_, and later writes, flushes and Finish return it without using the
 * socket.
 */
#include "lib/http/connection_writer.h"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>
#include <ctime>
#include <iterator>

#include "lib/http/socket.h"

namespace lib::http {
namespace {

constexpr std::size_t kUnbufferedAfter = 4096;  // answers larger than this go out chunked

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

// Statuses 1xx, 204 and 304 carry no body: SendHeader adds no type, length or chunking for them,
// and SendBodyPart drops what a handler wrote.
bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

std::size_t TotalSize(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  return size;
}

}  // namespace

std::string_view Reason(int status) {
  namespace beast_http = boost::beast::http;
  return beast_http::obsolete_reason(static_cast<beast_http::status>(status));
}

base::Error ConnectionWriter::Fail(base::Error err) {
  // Set before the callback runs, so that Write, Flush and Finish already refuse further sends;
  // this also keeps on_stall_ to one call.
  failed_ = err;
  if (err.Is(kErrIoTimeout) && on_stall_) on_stall_();
  return err;
}

base::Error ConnectionWriter::SendHeader(std::optional<std::size_t> content_length, bool close) {
  if (!headers_.Has("Date")) headers_.Set("Date", HttpDate());
  if (BodyAllowed(status_) && !headers_.Has("Content-Type") && size_ > 0) {
    headers_.Set("Content-Type", "text/plain; charset=utf-8");
  }
  if (BodyAllowed(status_) && !headers_.Has("Content-Length")) {
    // Finish can pass a length because the whole body is still buffered; WriteParts and Flush send
    // the header before the end is known.
    if (content_length) {
      headers_.Set("Content-Length", std::to_string(*content_length));
    } else {
      headers_.Set("Transfer-Encoding", "chunked");
      chunked_ = true;
    }
  }
  if (close) headers_.Set("Connection", "close");
  const std::string_view reason = Reason(status_);
  std::size_t size = std::string_view("HTTP/1.1 000 \r\n\r\n").size() + reason.size();
  for (const auto& [name, value] : headers_) size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(size);
  fmt::format_to(std::back_inserter(head), "HTTP/1.1 {} {}\r\n", status_, reason);
  for (const auto& [name, value] : headers_)
    head.append(name).append(": ").append(value).append("\r\n");
  head += "\r\n";
  header_sent_ = true;
  const std::string pending = std::move(buffer_);
  buffer_.clear();
  // The header and what was buffered leave in one gathered send: a chunk, or the whole answer.
  return SendBodyPart({pending}, head);
}

base::Error ConnectionWriter::SendBodyPart(std::initializer_list<std::string_view> parts,
                                           std::string_view header) {
  // An empty part sends no chunk, since a chunk of size zero would end the answer early.
  const bool body = TotalSize(parts) > 0 && !head_ && BodyAllowed(status_);
  if (!body && header.empty()) return {};
  // A chunk leaves in one gathered send: its size line, the data as it is, the line end.
  constexpr std::size_t kMostPieces = 8;
  std::string_view pieces[kMostPieces];
  std::size_t count = 0;
  if (!header.empty()) pieces[count++] = header;
  // Declared outside the block because pieces only views it until SendAll returns.
  std::string size_line;
  if (body) {
    if (count + parts.size() + (chunked_ ? 2 : 0) > kMostPieces) {
      return Fail(base::Error::New("a body part of too many pieces"));
    }
    if (chunked_) {
      size_line = fmt::format("{:x}\r\n", TotalSize(parts));
      pieces[count++] = size_line;
    }
    for (std::string_view part : parts) pieces[count++] = part;
    if (chunked_) pieces[count++] = "\r\n";
  }
  base::Error err = SendAll(fd_, std::span<const std::string_view>(pieces, count), peer_);
  return err ? Fail(err) : base::Error();
}

base::Result<std::size_t> ConnectionWriter::Write(std::string_view data) {
  return WriteParts({data});
}

base::Result<std::size_t> ConnectionWriter::WriteParts(
    std::initializer_list<std::string_view> parts) {
  WriteHeaderNow();
  if (failed_) return base::Fail(failed_);
  const std::size_t size = TotalSize(parts);
  // Counted before SendHeader runs, as its default Content-Type needs size_ above zero.
  size_ += static_cast<std::int64_t>(size);
  if (!header_sent_ && buffer_.size() + size <= kUnbufferedAfter) {
    for (std::string_view part : parts) buffer_.append(part);
    return size;
  }
  // With 4000 bytes buffered, a 200-byte write passes the 4096 limit: the header leaves with a
  // chunk of size fa0, then the new data follows as one of size c8.
  if (!header_sent_) {
    if (base::Error err = SendHeader(std::nullopt, false)) return base::Fail(err);
  }
  if (base::Error err = SendBodyPart(parts)) return base::Fail(err);
  return size;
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
  // The zero-sized chunk ends the body; a HEAD answer sent no chunks, so the client would take
  // these bytes for the start of the next answer.
  if (chunked_ && !head_) {
    if (base::Error err = SendAll(fd_, "0\r\n\r\n", peer_)) return Fail(err);
  }
  return {};
}

}  // namespace lib::http
