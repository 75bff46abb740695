#include "lib/httpclient/curl_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/io.h"
#include "base/testing/blocked.h"
#include "base/testing/breaking_reader.h"
#include "lib/http/server.h"

namespace lib::httpclient {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class CurlTransportTest : public ::testing::Test {
 protected:
  void Serve(lib::http::ServeFunc serve) {
    // Port 0 lets the system pick a free port; Url asks the server for the one it got.
    server_ = std::make_unique<lib::http::Server>(
        lib::http::ServerOptions{.address = "127.0.0.1:0"}, std::move(serve));
    // Listening before the serving thread starts lets a test connect as soon as this helper
    // returns.
    ASSERT_FALSE(server_->Listen());
    serving_ = std::async(std::launch::async,
                          [this] { return server_->Serve(base::Context::Background()); });
  }
  void TearDown() override {
    if (!server_) return;
    // Closing comes before the wait on serving_, which lasts until the server's Serve call has
    // returned.
    server_->Close();
    (void)serving_.get();
  }
  std::string Url(std::string_view path) const {
    return "http://" + server_->BoundAddress() + std::string(path);
  }
  Request Get(std::string_view path) const { return Request{.url = Url(path)}; }

  std::shared_ptr<Transport> transport_ = NewCurlTransport();
  std::unique_ptr<lib::http::Server> server_;
  std::future<base::Error> serving_;
};

// Echoes what the server saw of the request.
void Echo(lib::http::Request& request, lib::http::ResponseWriter& w, const base::Context&) {
  auto body = request.ReadAll();
  std::string seen = request.method + " " + request.target + "\n";
  for (const auto& [name, value] : request.headers) {
    seen.append(name).append("=").append(value).append("\n");
  }
  seen += "body=" + body.value_or("<error>");
  w.Header().Set("X-Reply", "yes");
  w.WriteHeader(request.path == "/missing" ? 404 : 200);
  (void)w.Write(seen);
}

TEST_F(CurlTransportTest, SendsExactlyWhatTheRequestSaysAndReturnsTheAnswer) {
  Serve(Echo);
  struct Case {
    std::string name;
    Request request;
    std::vector<std::string> sent;      // in the server's view
    std::vector<std::string> not_sent;  // headers the client must not add
    int status;
  };
  Request with_headers = Get("/a?b=1");
  with_headers.headers.Add("Module-Name", "file-json");
  with_headers.headers.Add("Authentication", "");
  Request post_empty{.method = "POST", .url = Url("/p")};
  Request put_known{.method = "PUT",
                    .url = Url("/u"),
                    .body = std::make_shared<base::StringReader>("0123456789", 3),
                    .content_length = 10};
  Request put_chunked{
      .method = "PUT",
      .url = Url("/u"),
      .body = std::make_shared<base::StringReader>(std::string(100'000, 'z'), 7'000)};
  Request del{.method = "DELETE", .url = Url("/missing")};
  const Case cases[] = {
      {"headers, empty value included",
       with_headers,
       {"GET /a?b=1\n", "Module-Name=file-json\n", "Authentication=\n", "body="},
       {"Accept=", "Expect=", "User-Agent="},
       200},
      {"POST without body",
       post_empty,
       {"POST /p\n", "Content-Length=0\n"},
       {"Content-Type="},
       200},
      {"known length", put_known, {"PUT /u\n", "Content-Length=10\n", "body=0123456789"}, {}, 200},
      {"unknown length",
       put_chunked,
       {"Transfer-Encoding=chunked\n", "body=" + std::string(100'000, 'z')},
       {"Expect="},
       200},
      {"status kept", del, {"DELETE /missing\n"}, {"Content-Length="}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = c.request;
    auto response = transport_->RoundTrip(request);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status_code, c.status);
    EXPECT_EQ(response->status, c.status == 200 ? "200 OK" : "404 Not Found");
    EXPECT_EQ(response->headers.Get("x-reply"), "yes");
    auto body = base::ReadAll(*response->body);
    ASSERT_TRUE(body) << body.error().Text();
    if (response->content_length >= 0) {  // large answers come chunked, without a length
      EXPECT_EQ(response->content_length, static_cast<std::int64_t>(body->size()));
    }
    for (const std::string& part : c.sent) EXPECT_THAT(*body, HasSubstr(part));
    for (const std::string& part : c.not_sent) EXPECT_THAT(*body, Not(HasSubstr("\n" + part)));
    EXPECT_FALSE(response->body->Close());
  }
}

TEST_F(CurlTransportTest, StreamsALargeBodyInSmallReadsAndReusesTheConnection) {
  // These 20 MiB read 1000 bytes at a time take at least 20,972 reads. The body is far larger than
  // the receive buffer, so the transfer has to pause and resume between reads.
  const std::string big(20 << 20, 'q');
  Serve([&](lib::http::Request& request, lib::http::ResponseWriter& w, const base::Context&) {
    // Identifies the connection: the same value on two answers is taken to mean that both used one
    // connection.
    w.Header().Set("X-Peer", request.remote_addr);
    (void)w.Write(request.path == "/big" ? std::string_view(big) : "small");
  });
  Request first = Get("/big");
  auto response = transport_->RoundTrip(first);
  ASSERT_TRUE(response);
  const std::string peer(response->headers.Get("X-Peer"));
  std::string got;
  char buffer[1000];
  for (;;) {
    auto n = response->body->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n) << n.error().Text();
    // Reading on to this 0 is what finishes the transfer and leaves its connection open for the
    // second request.
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  // Compared as a bool, so a mismatch does not print 20 MiB of text.
  EXPECT_TRUE(got == big);
  (void)response->body->Close();

  Request second = Get("/small");
  response = transport_->RoundTrip(second);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->headers.Get("X-Peer"), peer) << "the finished exchange's connection";
  (void)response->body->Close();  // unread: its connection cannot be reused

  Request third = Get("/small");
  response = transport_->RoundTrip(third);
  ASSERT_TRUE(response);
  EXPECT_NE(response->headers.Get("X-Peer"), peer);
}

TEST_F(CurlTransportTest, EndingTheContextAbortsAWaitingReadAndClosesTheConnection) {
  std::promise<void> server_saw_hang_up;
  Serve([&](lib::http::Request&, lib::http::ResponseWriter& w, const base::Context& ctx) {
    (void)w.Write("first");
    (void)w.Flush();
    ctx.Wait();  // the client's going away ends the request's context
    server_saw_hang_up.set_value();
  });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Request request = Get("/slow");
  request.ctx = ctx;
  auto response = transport_->RoundTrip(request);
  ASSERT_TRUE(response);
  char buffer[100];
  auto n = response->body->Read(buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buffer, *n), "first");
  const pid_t reader = base::testing::CurrentThreadId();
  std::jthread canceller([cancel = cancel, reader] {
    // Ended only once the read waits for the next bytes.
    EXPECT_TRUE(base::testing::WaitUntilBlocked(reader)) << "the read never waited";
    cancel();
  });
  n = response->body->Read(buffer, sizeof buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "Get \"" + Url("/slow") + "\": context canceled");
  EXPECT_TRUE(n.error().Is(base::kCanceled));
  EXPECT_EQ(server_saw_hang_up.get_future().wait_for(30s), std::future_status::ready);
  (void)response->body->Close();
}

TEST_F(CurlTransportTest, FailuresNameTheOperation) {
  Serve(Echo);
  {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel();
    Request request = Get("/x");
    request.ctx = ctx;
    auto response = transport_->RoundTrip(request);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().Is(base::kCanceled));
  }
  {
    Request request{.method = "PUT",
                    .url = Url("/u"),
                    .body = std::make_shared<base::testing::BreakingReader>(
                        std::string(50'000, 'x'), 1000, 3000, base::Error::New("source broke"))};
    auto response = transport_->RoundTrip(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().Text(), "Put \"" + Url("/u") + "\": source broke");
  }
  {
    Request request{.url = "http://127.0.0.1:9/refused"};
    auto response = transport_->RoundTrip(request);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().Text(), StartsWith("Get \"http://127.0.0.1:9/refused\": "));
    EXPECT_THAT(response.error().Text(), HasSubstr("onnect"));
  }
}

}  // namespace
}  // namespace lib::httpclient
