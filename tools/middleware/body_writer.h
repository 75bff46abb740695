#pragma once

#include <string>

#include "lib/http/response_writer.h"

namespace tools::middleware {

// A response writer that copies the body into a buffer while passing everything on to the writer
// it wraps. Only Write is copied; WriteString and the other operations go straight through.
class BodyWriter : public lib::http::ResponseWriter {
 public:
  BodyWriter(lib::http::ResponseWriter& response_writer, std::string& copy)
      : ResponseWriter(response_writer), copy_(copy) {}

  lib::http::Headers& Header() override { return ResponseWriter.Header(); }
  void WriteHeader(int status) override { ResponseWriter.WriteHeader(status); }
  void WriteHeaderNow() override { ResponseWriter.WriteHeaderNow(); }
  base::Result<std::size_t> Write(std::string_view data) override;
  base::Result<std::size_t> WriteString(std::string_view data) override {
    return ResponseWriter.WriteString(data);
  }
  base::Error Flush() override { return ResponseWriter.Flush(); }
  int Status() const override { return ResponseWriter.Status(); }
  std::int64_t Size() const override { return ResponseWriter.Size(); }
  bool Written() const override { return ResponseWriter.Written(); }

  lib::http::ResponseWriter& ResponseWriter;

 private:
  std::string& copy_;
};

}  // namespace tools::middleware
