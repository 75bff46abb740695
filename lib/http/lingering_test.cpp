// Workers that wait between requests take whichever kept-alive connection's client sends next:
// no request may be lost or given to the wrong connection, and one that blocks its worker must
// not hold up the connections that worker would have taken next.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/server.h"
#include "lib/http/testing/server.h"

namespace lib::http {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using testing::Client;
using testing::ServerTest;

void Echo(Request& request, ResponseWriter& w, const base::Context&) {
  (void)w.Write("<" + request.path + ">");
}

// Clients of several connections at once, each sending one request at a time or two together:
// every answer comes on its own connection, in order.
TEST_F(ServerTest, KeptAliveConnectionsAreEachAnsweredInTurn) {
  Start(Echo);
  constexpr int kConnections = 16;
  constexpr int kRounds = 40;
  std::vector<std::future<std::string>> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.push_back(std::async(std::launch::async, [this, c] {
      Client client(Address());
      std::string failures;
      for (int round = 0; round < kRounds; ++round) {
        const std::string first = "/" + std::to_string(c) + "/" + std::to_string(round);
        std::string request = "GET " + first + " HTTP/1.1\r\nHost: h\r\n\r\n";
        std::string last = "<" + first + ">";
        if (round % 5 == 4) {  // pipelined: the second request is there before the first answer
          request += "GET " + first + "b HTTP/1.1\r\nHost: h\r\n\r\n";
          last = "<" + first + "b>";
        }
        client.Send(request);
        const std::string received = client.ReadUntil(last);
        if (!received.ends_with(last))
          failures.append("no ").append(last).append(" in: ") += received;
      }
      return failures;
    }));
  }
  for (auto& client : clients) EXPECT_EQ(client.get(), "");
}

// One request per connection first, so that workers wait on every connection's set; then a
// request that blocks its worker, then one on every other connection: all of these are answered
// while the first still blocks.
TEST_F(ServerTest, ARequestThatBlocksItsWorkerHoldsUpNoOtherConnection) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Start([&](Request& request, ResponseWriter& w, const base::Context&) {
    if (request.path == "/block") {
      entered.set_value();
      released.wait();
    }
    (void)w.Write("<" + request.path + ">");
  });
  constexpr int kConnections = 16;
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kConnections; ++c) {
    auto& client = clients.emplace_back(std::make_unique<Client>(Address()));
    client->Send("GET /warm HTTP/1.1\r\nHost: h\r\n\r\n");
    client->ReadUntil("</warm>");
  }
  clients[0]->Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
  entered.get_future().wait();
  for (int c = 1; c < kConnections; ++c) {
    clients[c]->Send("GET /" + std::to_string(c) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  for (int c = 1; c < kConnections; ++c) {
    const std::string expected = "</" + std::to_string(c) + ">";
    const std::string received = clients[c]->ReadUntil(expected);
    if (!received.ends_with(expected)) {
      ADD_FAILURE() << "connection " << c << " was not answered: " << received;
      break;  // the others wait as long
    }
  }
  release.set_value();
  EXPECT_THAT(clients[0]->ReadUntil("</block>"), HasSubstr("</block>"));
}

}  // namespace
}  // namespace lib::http
