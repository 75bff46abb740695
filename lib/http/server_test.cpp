#include "lib/http/server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "lib/http/socket.h"

namespace lib::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A raw client: what it sends and receives is exactly what is on the wire.
class Client {
 public:
  explicit Client(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    const std::size_t colon = address.rfind(':');
    in.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &in.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  }
  ~Client() { Close(); }
  void Send(std::string_view data) { ASSERT_FALSE(SendAll(fd_, data)); }
  // Everything until the server closes the connection.
  std::string ReadToEnd() {
    std::string out;
    char buffer[65536];
    for (;;) {
      auto n = ReceiveSome(fd_, buffer, sizeof buffer, std::chrono::steady_clock::now() + 20s);
      if (!n || *n == 0) return out;
      out.append(buffer, *n);
    }
  }
  // Reads until `text` arrived.
  std::string ReadUntil(std::string_view text) {
    char buffer[65536];
    while (received_.find(text) == std::string::npos) {
      auto n = ReceiveSome(fd_, buffer, sizeof buffer, std::chrono::steady_clock::now() + 20s);
      if (!n || *n == 0) break;
      received_.append(buffer, *n);
    }
    return received_;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string received_;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServeFunc serve, ServerOptions options = {}) {
    options.address = "127.0.0.1:0";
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
  std::unique_ptr<Server> server_;
  std::future<base::Error> serving_;
};

void Hello(Request& request, ResponseWriter& w, const base::Context&) {
  w.Header().Set("Content-Type", "text/plain");
  (void)w.Write("hello " + request.path + "?" + request.raw_query);
}

TEST_F(ServerTest, SmallAnswersCarryALengthAndConnectionsPersist) {
  Start(Hello);
  Client client(Address());
  client.Send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string both = client.ReadUntil("hello /b?");
  EXPECT_THAT(both, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(both, HasSubstr("Content-Length: 12\r\n"));
  EXPECT_THAT(both, HasSubstr("\r\n\r\nhello /a?x=1HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(both, HasSubstr("Date: "));
}

TEST_F(ServerTest, LargeOrFlushedAnswersAreChunked) {
  Start([](Request&, ResponseWriter& w, const base::Context&) {
    (void)w.Write("first");
    ASSERT_FALSE(w.Flush());
    (void)w.Write(std::string(5000, 'x'));
  });
  Client client(Address());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const std::string response = client.ReadToEnd();
  EXPECT_THAT(response, HasSubstr("Transfer-Encoding: chunked\r\n"));
  EXPECT_THAT(response, HasSubstr("\r\n\r\n5\r\nfirst\r\n1388\r\n" + std::string(5000, 'x') +
                                  "\r\n0\r\n\r\n"));
}

TEST_F(ServerTest, BodiesAreReadOnDemandWhateverTheirFraming) {
  Start([](Request& request, ResponseWriter& w, const base::Context&) {
    auto body = request.ReadAll();
    (void)w.Write(body ? "got:" + *body : "error:" + body.error().Text());
  });
  {
    Client client(Address());
    client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nConnection: close\r\n\r\nab");
    client.Send("cde");
    EXPECT_THAT(client.ReadToEnd(), HasSubstr("got:abcde"));
  }
  {
    Client client(Address());
    client.Send(
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
        "Expect: 100-continue\r\nConnection: close\r\n\r\n");
    client.ReadUntil("100 Continue");
    client.Send("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_THAT(client.ReadToEnd(), HasSubstr("got:abcde"));
  }
}

// A streamed body whose first chunk came with the header: the handler starts at once and reads
// that chunk before any more arrives.
TEST_F(ServerTest, FirstChunkThatCameWithTheHeaderIsReadWithoutWaiting) {
  Start([](Request& request, ResponseWriter& w, const base::Context&) {
    char buffer[16];
    auto n = request.ReadBody(buffer, sizeof buffer);
    (void)w.Write(n ? "first:" + std::string(buffer, *n) : "error");
    ASSERT_FALSE(w.Flush());
    auto rest = request.ReadAll();
    (void)w.Write(rest ? " rest:" + *rest : " error");
  });
  Client client(Address());
  client.Send(
      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "3\r\nabc\r\n");
  EXPECT_THAT(client.ReadUntil("first:"), HasSubstr("first:abc"));
  client.Send("2\r\nde\r\n0\r\n\r\n");
  EXPECT_THAT(client.ReadToEnd(), HasSubstr("rest:de"));
}

TEST_F(ServerTest, ReadTimeoutEndsASlowBody) {
  std::promise<std::string> seen;
  ServerOptions options;
  options.read_timeout = 200ms;
  Start(
      [&](Request& request, ResponseWriter&, const base::Context&) {
        auto body = request.ReadAll();
        seen.set_value(body ? "body" : body.error().Text());
      },
      options);
  Client client(Address());
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab");
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "i/o timeout");
}

TEST_F(ServerTest, RefusesMalformedAndOversizedHeaders) {
  ServerOptions options;
  options.max_header_bytes = 1024;
  Start(Hello, options);
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET http//bad HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    Client client(Address());
    client.Send(c.request);
    EXPECT_THAT(client.ReadToEnd(), StartsWith(c.status));
  }
}

TEST_F(ServerTest, RefusedHeadRequestGetsNoBody) {
  Start(Hello);
  const std::string header =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 15\r\nConnection: close\r\n\r\n";
  for (const std::string method : {"HEAD", "GET"}) {
    Client client(Address());
    client.Send(method + " /a\xff HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.ReadToEnd(), header + (method == "HEAD" ? "" : "400 Bad Request")) << method;
  }
}

TEST_F(ServerTest, ClientHangUpEndsTheRequestContext) {
  std::promise<base::Error> ended;
  std::promise<void> entered;
  Start([&](Request&, ResponseWriter&, const base::Context& ctx) {
    entered.set_value();
    ctx.WaitFor(20s);
    ended.set_value(ctx.Err());
  });
  Client client(Address());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  entered.get_future().wait();
  client.Close();
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get().Is(base::kCanceled));
}

TEST_F(ServerTest, AnswersServiceUnavailableBeyondTheConnectionCap) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ServerOptions options;
  options.max_connections = 1;
  Start(
      [&](Request&, ResponseWriter& w, const base::Context&) {
        entered.set_value();
        released.wait();
        (void)w.Write("done");
      },
      options);
  Client busy(Address());
  busy.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  entered.get_future().wait();
  Client refused(Address());
  EXPECT_THAT(refused.ReadToEnd(), StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  release.set_value();
  EXPECT_THAT(busy.ReadToEnd(), HasSubstr("done"));
}

TEST_F(ServerTest, ShutdownWaitsForActiveRequestsAndClosesIdleOnes) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Start([&](Request& request, ResponseWriter& w, const base::Context&) {
    if (request.path == "/slow") {
      entered.set_value();
      released.wait();
    }
    (void)w.Write("ok");
  });
  Client idle(Address());
  idle.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  idle.ReadUntil("ok");
  Client busy(Address());
  busy.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  entered.get_future().wait();

  auto [short_ctx, cancel_short] = base::WithTimeout(base::Context::Background(), 50ms);
  EXPECT_TRUE(server_->Shutdown(short_ctx).Is(base::kDeadlineExceeded));
  EXPECT_TRUE(serving_.get().Is(kErrServerClosed));
  idle.ReadToEnd();  // the idle connection was closed: this returns

  release.set_value();
  const std::string answer = busy.ReadToEnd();
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(answer, HasSubstr("ok"));
  EXPECT_FALSE(server_->Shutdown(base::Context::Background()));
  server_.reset();
}

TEST(ServerListenTest, AddressInUseIsReported) {
  Server first({.address = "127.0.0.1:0"}, Hello);
  ASSERT_FALSE(first.Listen());
  auto serving =
      std::async(std::launch::async, [&] { return first.Serve(base::Context::Background()); });
  Server second({.address = first.BoundAddress()}, Hello);
  EXPECT_EQ(second.Serve(base::Context::Background()).Text(),
            "listen tcp " + first.BoundAddress() + ": bind: Address already in use");
  first.Close();
  EXPECT_TRUE(serving.get().Is(kErrServerClosed));
  EXPECT_TRUE(first.Serve(base::Context::Background()).Is(kErrServerClosed));
}

}  // namespace
}  // namespace lib::http
