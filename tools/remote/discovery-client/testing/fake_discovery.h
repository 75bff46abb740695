#pragma once

// A discovery service on a loopback port for tests: each test scripts its answers, and it records
// every request it saw.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "lib/http/headers.h"
#include "lib/http/server.h"

namespace tools::remote::discovery_client::testing {

struct Seen {
  std::string method;
  std::string target;  // path and query as sent
  lib::http::Headers headers;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body = {};
  std::string content_type = "application/json";
};

// Answers one request. `ctx` ends when the client goes away or the fake is destroyed: a script
// that blocks must give way to it.
using Script = std::function<Reply(const Seen& request, const base::Context& ctx)>;

class FakeDiscovery {
 public:
  explicit FakeDiscovery(Script script);
  // Ends the requests still being answered and waits for their scripts to return.
  ~FakeDiscovery();
  FakeDiscovery(const FakeDiscovery&) = delete;
  FakeDiscovery& operator=(const FakeDiscovery&) = delete;

  // "http://127.0.0.1:<port>"
  std::string Url() const { return url_; }

  // The requests seen so far, in arrival order.
  std::vector<Seen> Requests() const;

  // Waits until `done` holds for the requests seen, at most `timeout`; returns whether it held.
  bool WaitUntil(const std::function<bool(const std::vector<Seen>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the connection threads, which may outlive the fake
  std::pair<base::Context, base::CancelFn> life_ = base::WithCancel(base::Context::Background());
  std::unique_ptr<lib::http::Server> server_;
  std::future<base::Error> serving_;
  std::string url_;
};

// Requests with this method and target.
std::size_t Count(const std::vector<Seen>& seen, std::string_view method, std::string_view target);

}  // namespace tools::remote::discovery_client::testing
