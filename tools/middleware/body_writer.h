#pragma once

#include <string>

#include "lib/http/response_writer.h"

namespace tools::middleware {

// A response writer that copies the body into a buffer while passing everything on to the writer
// it wraps. Only Write and WriteParts are copied, and only their first `limit` bytes; WriteString
// and the other operations go straight through.
class BodyWriter : public lib::http::ResponseWriter {
 public:
  BodyWriter(lib::http::ResponseWriter& response_writer, std::string& copy, std::size_t limit)
      : response_writer_(response_writer), copy_(copy), limit_(limit) {}

  // The bytes Write and WriteParts were given, copied or not.
  std::size_t CopiedBytes() const { return offered_; }

  lib::http::Headers& Header() override { return response_writer_.Header(); }
  void WriteHeader(int status) override { response_writer_.WriteHeader(status); }
  void WriteHeaderNow() override { response_writer_.WriteHeaderNow(); }
  [[nodiscard]] base::Result<std::size_t> Write(std::string_view data) override;
  [[nodiscard]] base::Result<std::size_t> WriteParts(
      std::initializer_list<std::string_view> parts) override;
  [[nodiscard]] base::Result<std::size_t> WriteString(std::string_view data) override {
    return response_writer_.WriteString(data);
  }
  base::Error Flush() override { return response_writer_.Flush(); }
  int Status() const override { return response_writer_.Status(); }
  std::int64_t Size() const override { return response_writer_.Size(); }
  bool Written() const override { return response_writer_.Written(); }

 private:
  // Counts `data` and keeps what of it fits in the first `limit_` bytes.
  void Copy(std::string_view data);

  lib::http::ResponseWriter& response_writer_;
  std::string& copy_;
  const std::size_t limit_;
  std::size_t offered_ = 0;
};

}  // namespace tools::middleware
