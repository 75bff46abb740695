#pragma once

// What the server tests share: a raw client, and a fixture that runs a server on a free port and
// keeps its log lines and refusals.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/scoped_fd.h"
#include "lib/http/server.h"
#include "lib/http/socket.h"

namespace lib::http::testing {

using namespace std::chrono_literals;

// A raw client: what it sends and receives is exactly what is on the wire.
class Client {
 public:
  // `receive_buffer` > 0 shrinks the socket's receive buffer, so that a client that does not
  // read soon stops the server's sends.
  explicit Client(const std::string& address, int receive_buffer = 0) : Client(receive_buffer) {
    Connect(address);
  }
  // A socket not connected yet.
  explicit Client(int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) {
      ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
  }
  void Connect(const std::string& address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    const std::size_t colon = address.rfind(':');
    in.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &in.sin_addr);
    EXPECT_EQ(::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  }
  void Send(std::string_view data) { ASSERT_FALSE(SendAll(fd_.Get(), data)); }
  // Everything until the server closes the connection. `error` gets what ended the reading when
  // that was not a clean end (a reset, a timeout).
  std::string ReadToEnd(base::Error* error = nullptr) {
    std::string out = std::move(received_);
    received_.clear();
    char buffer[65536];
    for (;;) {
      auto n =
          ReceiveSome(fd_.Get(), buffer, sizeof buffer, std::chrono::steady_clock::now() + 20s);
      if (!n && error != nullptr) *error = n.error();
      if (!n || *n == 0) return out;
      out.append(buffer, *n);
    }
  }
  // Reads until `text` arrived; returns all received so far.
  std::string ReadUntil(std::string_view text) {
    char buffer[65536];
    while (received_.find(text) == std::string::npos) {
      auto n =
          ReceiveSome(fd_.Get(), buffer, sizeof buffer, std::chrono::steady_clock::now() + 20s);
      if (!n || *n == 0) break;
      received_.append(buffer, *n);
    }
    return received_;
  }
  void Close() { fd_.Close(); }
  int Fd() const { return fd_.Get(); }

 private:
  base::ScopedFd fd_;
  std::string received_;
};

// The server's log lines, as its log hook hands them over.
class LogLines {
 public:
  ServerLog Hook() {
    return [this](lib::log::Level, std::string line) {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
      added_.notify_all();
    };
  }
  // The first line that holds `text`, waiting for it up to 20 s; empty when none came.
  std::string WaitFor(std::string_view text) {
    std::unique_lock lock(mu_);
    std::string found;
    added_.wait_for(lock, 20s, [&] {
      for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) found = line;
      }
      return !found.empty();
    });
    return found;
  }
  // Waits up to 20 s until `done` holds for the lines; whether it did.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mu_);
    return added_.wait_for(lock, 20s, [&] { return done(lines_); });
  }
  // The lines so far that hold `text`.
  std::vector<std::string> Matching(std::string_view text) {
    std::lock_guard lock(mu_);
    std::vector<std::string> matching;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) matching.push_back(line);
    }
    return matching;
  }

 private:
  std::mutex mu_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// What the server's refusal hook was handed.
class Refusals {
 public:
  struct Seen {
    int status;
    std::string reason;
    std::string detail;
    bool operator==(const Seen&) const = default;
  };
  RefusalHook Hook() {
    return [this](const Refusal& refusal) {
      std::lock_guard lock(mu_);
      seen_.push_back(
          {std::string(refusal.peer),
           {refusal.kind.status, std::string(refusal.kind.reason), std::string(refusal.detail)}});
    };
  }
  // Those of the client at `peer` so far. The server reports a refusal before it closes the
  // connection, so once the client has read to the end, its refusal is here.
  std::vector<Seen> Of(std::string_view peer) {
    std::lock_guard lock(mu_);
    std::vector<Seen> of;
    for (const auto& [from, seen] : seen_) {
      if (from == peer) of.push_back(seen);
    }
    return of;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Seen>> seen_;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServeFunc serve, ServerOptions options = {}) {
    options.address = "127.0.0.1:0";
    options.log = log_.Hook();
    options.on_refused = refusals_.Hook();
    server_ = std::make_unique<Server>(options, std::move(serve));
    const base::Error listening = server_->Listen();
    ASSERT_FALSE(listening) << listening.Text();
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(base_ctx_); });
  }
  void TearDown() override {
    if (server_) {
      server_->Close();
      EXPECT_TRUE(serving_.get().Is(kErrServerClosed));
    }
  }
  std::string Address() const { return server_->BoundAddress(); }

  base::Context base_ctx_ = base::Context::Background();
  LogLines log_;
  Refusals refusals_;
  std::unique_ptr<Server> server_;
  std::future<base::Error> serving_;
};

}  // namespace lib::http::testing
