#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/request.h"
#include "lib/http/response_writer.h"

namespace lib::http::testing {

// A response writer that keeps the answer in memory.
class ResponseRecorder : public ResponseWriter {
 public:
  Headers& Header() override { return headers; }
  void WriteHeader(int code) override;
  void WriteHeaderNow() override;
  [[nodiscard]] base::Result<std::size_t> Write(std::string_view data) override;
  [[nodiscard]] base::Result<std::size_t> WriteString(std::string_view data) override {
    return Write(data);
  }
  base::Error Flush() override;

  int Status() const override { return status; }
  std::int64_t Size() const override { return size; }
  bool Written() const override { return size != -1; }

  Headers headers;
  int status = 200;
  std::int64_t size = -1;
  std::string body;
  int flushes = 0;
  // When set, writes fail with this error.
  base::Error fail_writes;
};

// Also keeps what each flush sent, piece by piece as a client receives them, and can run a step
// after each flush.
class FlushRecorder final : public ResponseRecorder {
 public:
  base::Error Flush() override {
    if (body.size() > sent_) {
      pieces.push_back(body.substr(sent_));
      sent_ = body.size();
    }
    base::Error err = ResponseRecorder::Flush();
    if (after_flush) after_flush();
    return err;
  }

  std::vector<std::string> pieces;
  std::function<void()> after_flush;

 private:
  std::size_t sent_ = 0;
};

}  // namespace lib::http::testing
