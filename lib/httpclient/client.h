#pragma once

// Outbound HTTP: requests, streamed responses, transports that can be layered, and a client that
// sends through a transport.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "lib/http/headers.h"

namespace lib::httpclient {

// Every member has an initialiser, so designated initialisers may leave any of them out.
struct Request {
  base::Context ctx = base::Context::Background();  // ending it aborts the exchange
  std::string method = "GET";
  std::string url = {};  // absolute: scheme, host, path and query
  lib::http::Headers headers = {};
  // Read while the request is sent; none for a request without a body.
  std::shared_ptr<base::Reader> body = {};
  std::int64_t content_length = -1;  // of `body`; -1: unknown, sent chunked
};

struct Response {
  int status_code = 0;
  std::string status;  // code and reason phrase: "404 Not Found"
  lib::http::Headers headers;
  std::int64_t content_length = -1;  // as announced; -1 when not announced
  // The body as it arrives, never null in a response a transport returns. Reads give way to the
  // request's context. Closing it ends the exchange; a body not read to its end cannot leave its
  // connection for reuse.
  std::unique_ptr<base::ReadCloser> body;
};

// Sends one request and returns the response as soon as its header has arrived. A status that is
// not 2xx is a response, not an error.
class Transport {
 public:
  virtual ~Transport() = default;
  [[nodiscard]] virtual base::Result<Response> RoundTrip(Request& request) = 0;
};

// Sends requests through its transport, which layers may wrap (tracing, logging, the network).
struct Client {
  std::shared_ptr<Transport> transport;

  [[nodiscard]] base::Result<Response> Do(Request& request) const {
    return transport->RoundTrip(request);
  }
};

}  // namespace lib::httpclient
