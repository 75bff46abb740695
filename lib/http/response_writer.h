#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/http/headers.h"

namespace lib::http {

// What a handler writes its answer through. The status and the header fields can change until
// the first byte of the body (or WriteHeaderNow) sends them.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual Headers& Header() = 0;
  // Remembers the status; ignored once the header is sent.
  virtual void WriteHeader(int status) = 0;
  virtual void WriteHeaderNow() = 0;
  [[nodiscard]] virtual base::Result<std::size_t> Write(std::string_view data) = 0;
  [[nodiscard]] virtual base::Result<std::size_t> WriteString(std::string_view data) = 0;
  // Writes the parts as Write writes them joined, in one piece (one chunk of a chunked answer).
  // A writer that can send them gathered, without joining them first, overrides this.
  [[nodiscard]] virtual base::Result<std::size_t> WriteParts(
      std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) joined += part;
    return Write(joined);
  }
  // Sends what is buffered now (as a chunk of a chunked answer).
  virtual base::Error Flush() = 0;

  virtual int Status() const = 0;
  // Body bytes written; -1 while not even the header was written.
  virtual std::int64_t Size() const = 0;
  virtual bool Written() const = 0;
};

}  // namespace lib::http
