/*
 * Parses the request target and pulls the body from its source, piece by piece or whole under an
 * optional limit.
 */
#include "lib/http/request.h"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

namespace lib::http {

bool Request::SetTarget(std::string_view text) {
  auto url = boost::urls::parse_origin_form(text);
  // A target that does not parse leaves all fields as they were.
  if (!url) return false;
  target = std::string(text);
  path = url->path();
  raw_query = url->encoded_query();
  return true;
}

std::string Request::Query(std::string_view key) const {
  auto params = boost::urls::parse_query(raw_query);
  if (!params) return {};
  for (const auto& param : *params) {
    if (param.key == key) return std::string(param.value);
  }
  return {};
}

base::Result<std::size_t> Request::ReadBody(char* buffer, std::size_t size) {
  if (body_ == nullptr) return 0;
  return body_->Read(buffer, size);
}

base::Result<std::string> Request::ReadAll() {
  // With a limit of 10, a declared length of 11 fails before anything is read, while 10 goes on.
  if (read_all_limit_ && content_length && *content_length > *read_all_limit_) {
    return base::Fail(too_large_);
  }
  std::string out;
  char buffer[16384];
  for (;;) {
    auto n = ReadBody(buffer, sizeof buffer);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
    // Covers bodies without a declared length; out passes the limit by at most one buffer before
    // this fails.
    if (read_all_limit_ && out.size() > *read_all_limit_) return base::Fail(too_large_);
  }
}

void Request::LimitReadAll(std::size_t max_bytes, base::Error too_large) {
  read_all_limit_ = max_bytes;
  too_large_ = std::move(too_large);
}

}  // namespace lib::http
