#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "lib/http/headers.h"

namespace lib::http {

// One HTTP request as a handler sees it.
class Request {
 public:
  std::string method;
  std::string target;     // as sent: path and query, still percent-encoded
  std::string path;       // the percent-decoded path
  std::string raw_query;  // the query without "?", still encoded; empty when none
  std::string proto = "HTTP/1.1";
  std::string host;
  Headers headers;
  std::optional<std::uint64_t> content_length;  // absent when not declared (chunked)
  std::string remote_addr;                      // "ip:port" of the client

  // Splits `target` into path and query; false when it is not an origin-form target.
  bool SetTarget(std::string_view target);

  // The first value of query parameter `key`, decoded; empty when absent.
  std::string Query(std::string_view key) const;

  // Where the body comes from: the connection, or memory in tests.
  void SetBody(base::Reader* body) { body_ = body; }
  // Reads up to `size` body bytes; 0 at the end. A request without a body reads nothing.
  [[nodiscard]] base::Result<std::size_t> ReadBody(char* buffer, std::size_t size);
  // The rest of the body, read whole into memory: bounded by LimitReadAll.
  [[nodiscard]] base::Result<std::string> ReadAll();
  // Past `max_bytes`, ReadAll fails with `too_large`; at once, without reading, when the declared
  // length is larger. ReadBody, which streams, is not bounded.
  void LimitReadAll(std::size_t max_bytes, base::Error too_large);

 private:
  base::Reader* body_ = nullptr;
  std::optional<std::size_t> read_all_limit_;
  base::Error too_large_;
};

}  // namespace lib::http
