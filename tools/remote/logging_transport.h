#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "lib/httpclient/client.h"
#include "tools/remote/logger.h"

namespace tools::remote {

// A transport made from a plain function.
class RoundTripper final : public lib::httpclient::Transport {
 public:
  using Func = std::function<base::Result<lib::httpclient::Response>(lib::httpclient::Request&)>;
  explicit RoundTripper(Func round_trip) : round_trip_(std::move(round_trip)) {}
  [[nodiscard]] base::Result<lib::httpclient::Response> RoundTrip(
      lib::httpclient::Request& request) override {
    return round_trip_(request);
  }

 private:
  Func round_trip_;
};

// Request paths (compared exactly, without the query) whose exchanges are not logged.
struct SkipPaths {
  std::vector<std::string> OKStatus = {};     // not logged when the answer is 200
  std::vector<std::string> AllStatuses = {};  // never logged
};

// One logged exchange.
// Every member of these records has an initialiser, so designated initialisers may leave any
// of them out.
struct LogParams {
  std::string Host = {};        // the request's host override; empty on outgoing requests
  std::string RemoteAddr = {};  // empty on outgoing requests
  std::string URL = {};
  std::string ContentType = {};  // of the request
  std::string Method = {};
  std::string Status = {};  // "200 OK"
  int StatusCode = 0;
  std::string Response = {};             // the answer's body; empty unless with_response
  std::chrono::nanoseconds Duration{0};  // until the answer's header arrived
};

struct LoggerConfig {
  std::shared_ptr<Logger> logger = {};                          // none: no logging layer at all
  std::function<std::string(const LogParams&)> formatter = {};  // none: every field, in order
  SkipPaths skip_paths = {};
  // Read the whole answer into the line; the caller still reads the same bytes.
  bool with_response = false;
};

// One line per exchange through `config.logger` at info level, unless its path is skipped. A
// failed exchange is returned wrapped with "tools logger NewTransport RoundTrip failed" and not
// logged; failures to read or close a body copied for the line are returned wrapped with
// "tools logger NewTransport ReadAll failed" / "... Close failed".
std::shared_ptr<lib::httpclient::Transport> NewTransport(
    std::shared_ptr<lib::httpclient::Transport> inner, LoggerConfig config);

}  // namespace tools::remote
