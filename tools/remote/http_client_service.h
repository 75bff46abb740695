#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "lib/httpclient/client.h"
#include "tools/remote/logging_transport.h"

namespace tools::remote {

// Hands out the one HTTP client that every request to the platform goes through.
class HTTPClientService {
 public:
  virtual ~HTTPClientService() = default;
  // The same client on every call; safe for concurrent use.
  virtual std::shared_ptr<const lib::httpclient::Client> GetClient() const = 0;
};

// One construction step of the client; each wraps the transport that was there before.
using Option = std::function<void(lib::httpclient::Client&)>;

// A logging layer (NewTransport) around the current transport.
Option WithLogger(LoggerConfig config);
// A client span per request, its trace context written into the request headers.
Option WithTraceInjection();

// The client over the network transport (kept-alive connections, at most 100 idle, closed after
// 90 s idle; proxy from the environment; no cookies; no overall time limit; TLS always
// verified), then the options in order: with WithLogger then WithTraceInjection a request passes
// the tracing layer, then the logging layer, then the network.
std::shared_ptr<HTTPClientService> NewHTTPClientService(const std::vector<Option>& options);

}  // namespace tools::remote
