#pragma once

// Internal to the server: the response writer of a connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/http/headers.h"
#include "lib/http/response_writer.h"

namespace lib::http {

// The reason phrase of a status ("Not Found").
std::string_view Reason(int status);

// Buffers the start of an answer so that small answers go out in one piece with a length;
// anything flushed or larger goes out chunked.
class ConnectionWriter : public ResponseWriter {
 public:
  // `peer` names the client in write errors and must outlive the writer. `on_stall` runs once
  // when a send fails because the client took no byte for the socket's send timeout.
  ConnectionWriter(int fd, std::string_view peer, bool head, std::function<void()> on_stall)
      : fd_(fd), peer_(peer), head_(head), on_stall_(std::move(on_stall)) {
    // An answer's own fields and the server's (date, length or framing, type): one allocation.
    headers_.Reserve(kUsualFields);
  }

  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (!Written()) status_ = status;
  }
  void WriteHeaderNow() override {
    if (!Written()) size_ = 0;
  }
  [[nodiscard]] base::Result<std::size_t> Write(std::string_view data) override;
  [[nodiscard]] base::Result<std::size_t> WriteString(std::string_view data) override {
    return Write(data);
  }
  [[nodiscard]] base::Result<std::size_t> WriteParts(
      std::initializer_list<std::string_view> parts) override;
  base::Error Flush() override;
  int Status() const override { return status_; }
  std::int64_t Size() const override { return size_; }
  bool Written() const override { return size_ != -1; }

  // Sends whatever has not gone out yet and ends the answer.
  base::Error Finish(bool close);
  bool Failed() const { return static_cast<bool>(failed_); }
  bool HeaderSent() const { return header_sent_; }

 private:
  static constexpr std::size_t kUsualFields = 8;

  base::Error SendHeader(std::optional<std::size_t> content_length, bool close);
  // Sends `parts` as one piece of the body (a chunk, when chunked), after `header` when given.
  base::Error SendBodyPart(std::initializer_list<std::string_view> parts,
                           std::string_view header = {});
  base::Error Fail(base::Error err);

  const int fd_;
  const std::string_view peer_;
  const bool head_;
  const std::function<void()> on_stall_;
  Headers headers_;
  int status_ = 200;
  std::int64_t size_ = -1;
  bool header_sent_ = false;
  bool chunked_ = false;
  std::string buffer_;
  base::Error failed_;
};

}  // namespace lib::http
