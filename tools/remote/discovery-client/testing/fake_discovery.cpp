/*
 * Serves scripted answers over HTTP on its own thread and records each request before its script
 * runs. The handler and the fake share one State, whose mutex guards the record and the count of
 * running scripts, and whose condition variable serves both WaitUntil and the destructor.
 */
#include "tools/remote/discovery-client/testing/fake_discovery.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tools::remote::discovery_client::testing {

struct FakeDiscovery::State {
  explicit State(Script s) : script(std::move(s)) {}

  const Script script;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Seen> seen;  // guarded by mu
  int answering = 0;       // scripts running; guarded by mu
  bool closed = false;     // no script runs any more; guarded by mu
};

namespace {

void Answer(FakeDiscovery::State& state, lib::http::Request& request, lib::http::ResponseWriter& w,
            const base::Context& ctx) {
  Seen seen{.method = request.method,
            .target = request.target,
            .headers = request.headers,
            .body = request.ReadAll().value_or("<unreadable>")};
  {
    std::lock_guard lock(state.mu);
    // Checked under the same lock that raises the count, so the destructor cannot see zero while a
    // script is about to start.
    if (state.closed) {
      w.WriteHeader(503);
      return;
    }
    state.seen.push_back(seen);
    ++state.answering;
  }
  state.changed.notify_all();
  // Runs unlocked, so a script that blocks does not hold up Requests() or WaitUntil.
  const Reply reply = state.script(seen, ctx);
  w.Header().Set("Content-Type", reply.content_type);
  w.WriteHeader(reply.status);
  (void)w.Write(reply.body);
  {
    std::lock_guard lock(state.mu);
    --state.answering;
  }
  state.changed.notify_all();
}

}  // namespace

FakeDiscovery::FakeDiscovery(Script script) : state_(std::make_shared<State>(std::move(script))) {
  server_ = std::make_unique<lib::http::Server>(
      lib::http::ServerOptions{.address = "127.0.0.1:0"},
      [state = state_](lib::http::Request& request, lib::http::ResponseWriter& w,
                       const base::Context& ctx) { Answer(*state, request, w, ctx); });
  if (base::Error err = server_->Listen()) {
    throw std::runtime_error("fake discovery service: " + err.Text());
  }
  // Port 0 lets the system choose a free port, so the address is known only after Listen.
  url_ = "http://" + server_->BoundAddress();
  serving_ = std::async(std::launch::async, [this] { return server_->Serve(life_.first); });
}

FakeDiscovery::~FakeDiscovery() {
  life_.second();
  server_->Close();
  (void)serving_.get();
  std::unique_lock lock(state_->mu);
  // From here a late request gets 503 without touching the script, whose captures may be about to
  // die; the wait then covers those already running.
  state_->closed = true;
  state_->changed.wait(lock, [this] { return state_->answering == 0; });
}

std::vector<Seen> FakeDiscovery::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

bool FakeDiscovery::WaitUntil(const std::function<bool(const std::vector<Seen>&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The predicate runs with the mutex held, so it must not call Requests(), which would lock it
  // again.
  return state_->changed.wait_for(lock, timeout, [&] { return done(state_->seen); });
}

std::size_t Count(const std::vector<Seen>& seen, std::string_view method, std::string_view target) {
  return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) {
    return s.method == method && s.target == target;
  }));
}

}  // namespace tools::remote::discovery_client::testing
