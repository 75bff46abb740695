#include "lib/http/server.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "lib/http/socket.h"
#include "lib/http/testing/server.h"

namespace lib::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using testing::Client;
using testing::ServerTest;
using Seen = testing::Refusals::Seen;

// The question mark is written even when the query is empty, so a request for /b is answered
// "hello /b?", a text that tests can wait for.
void Hello(Request& request, ResponseWriter& w, const base::Context&) {
  w.Header().Set("Content-Type", "text/plain");
  (void)w.Write("hello " + request.path + "?" + request.raw_query);
}

TEST_F(ServerTest, SmallAnswersCarryALengthAndConnectionsPersist) {
  Start(Hello);
  Client client(Address());
  // Both requests go out in one send, so the bytes of the second may arrive together with the
  // first and must not be lost when the first is answered.
  client.Send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string both = client.ReadUntil("hello /b?");
  EXPECT_THAT(both, StartsWith("HTTP/1.1 200 OK\r\n"));
  // "hello " is 6 bytes, "/a" 2, "?" 1 and "x=1" 3, which makes 12.
  EXPECT_THAT(both, HasSubstr("Content-Length: 12\r\n"));
  // The second status line follows the first body directly: the length was exact and the
  // connection stayed open.
  EXPECT_THAT(both, HasSubstr("\r\n\r\nhello /a?x=1HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(both, HasSubstr("Date: "));
}

// Parts written together leave as one chunk, whether buffered before the header or sent after it.
TEST_F(ServerTest, LargeOrFlushedAnswersAreChunked) {
  Start([](Request&, ResponseWriter& w, const base::Context&) {
    (void)w.WriteParts({"fi", "rst"});
    // Flush returns an error, so false means success. It forces the header out before the body's
    // length is known, which leaves chunked framing.
    ASSERT_FALSE(w.Flush());
    (void)w.Write(std::string(5000, 'x'));
    (void)w.WriteParts({"ab", "", "cde"});
  });
  Client client(Address());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const std::string response = client.ReadToEnd();
  EXPECT_THAT(response, HasSubstr("Transfer-Encoding: chunked\r\n"));
  // Chunk sizes are hexadecimal: 5000 is 1388, as 4096 + 768 + 128 + 8. The empty part between
  // "ab" and "cde" must not become a chunk of its own, because a chunk of size 0 ends the body.
  EXPECT_THAT(response, HasSubstr("\r\n\r\n5\r\nfirst\r\n1388\r\n" + std::string(5000, 'x') +
                                  "\r\n5\r\nabcde\r\n0\r\n\r\n"));
}

TEST_F(ServerTest, BodiesAreReadOnDemandWhateverTheirFraming) {
  Start([](Request& request, ResponseWriter& w, const base::Context&) {
    auto body = request.ReadAll();
    (void)w.Write(body ? "got:" + *body : "error:" + body.error().Text());
  });
  {
    Client client(Address());
    // Five bytes are declared but only two come with the header, so ReadAll has to join them with
    // what arrives later.
    client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nConnection: close\r\n\r\nab");
    client.Send("cde");
    EXPECT_THAT(client.ReadToEnd(), HasSubstr("got:abcde"));
  }
  {
    Client client(Address());
    client.Send(
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
        "Expect: 100-continue\r\nConnection: close\r\n\r\n");
    // The body is held back until the interim answer arrives. A server that waited for the body
    // before sending it would leave both sides waiting.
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
    // The buffer has room for 16 bytes, but the call must return with the 3 that are there instead
    // of waiting to fill it.
    auto n = request.ReadBody(buffer, sizeof buffer);
    (void)w.Write(n ? "first:" + std::string(buffer, *n) : "error");
    // Without this the short answer could stay buffered while the handler waits for more body, and
    // the client sends no more until it has seen "first:abc".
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
  // Two of ten bytes are sent and the connection stays open, so the read can end neither with a
  // full body nor with a hang-up, only with the timeout.
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab");
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "i/o timeout");
}

// Each answer made before routing reaches the refusal hook once, with the client's address, and
// is logged once; a request that reaches the handler is no refusal.
TEST_F(ServerTest, RefusesBadHeadersAndReportsEachOnceWithThePeer) {
  ServerOptions options;
  options.max_header_bytes = 1024;
  // This limit governs the case below whose header lacks its closing blank line, because
  // read_timeout is left at 0.
  options.header_timeout = 200ms;
  Start(Hello, options);
  struct Case {
    std::string request;
    std::string status_line;
    std::optional<Seen> refusal;
  };
  // Seven of these are refused, fewer than the ten warnings a second that the log lets through, so
  // no line is left out for its rate.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost h\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       Seen{400, "malformed request", "bad field"}},
      {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       Seen{400, "malformed request", "bad method"}},
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       Seen{400, "malformed request", "bad version"}},
      {"GET http//bad HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       Seen{400, "malformed request", "the request target is not a path"}},
      {"GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       Seen{400, "malformed request", "the request target is not a path"}},
      {"GET / HTTP/1.1\r\nHost: h\r\n", "HTTP/1.1 408 Request Timeout\r\n",
       Seen{408, "header timeout", "no complete request header within 200ms"}},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2048, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       Seen{431, "header too large", "more than 1024 bytes of request header"}},
      {"GET /fine HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Client client(Address());
    // The client's own address is what the server sees as the peer, which makes it the key for
    // this case's refusals and log lines.
    const std::string peer = LocalAddress(client.Fd());
    client.Send(c.request);
    EXPECT_THAT(client.ReadToEnd(), StartsWith(c.status_line)) << c.request;
    if (!c.refusal) {
      EXPECT_THAT(refusals_.Of(peer), IsEmpty()) << c.request;
      EXPECT_THAT(log_.Matching(peer), IsEmpty()) << c.request;
      continue;
    }
    EXPECT_THAT(refusals_.Of(peer), ElementsAre(*c.refusal)) << c.request;
    const std::string line = fmt::format("http: refused a request from {}: {} {}: {}", peer,
                                         c.refusal->status, c.refusal->reason, c.refusal->detail);
    EXPECT_EQ(log_.WaitFor(peer), line);
    // WaitFor allows for a line that is written late; this then checks that it is the only one for
    // the peer.
    EXPECT_THAT(log_.Matching(peer), ElementsAre(line));
  }
}

TEST_F(ServerTest, RefusedHeadRequestGetsNoBody) {
  Start(Hello);
  // The length is that of "400 Bad Request", 3 + 1 + 3 + 1 + 7 = 15. It is announced to HEAD as
  // well, although no body follows there.
  const std::string header =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 15\r\nConnection: close\r\n\r\n";
  // A bad target, and a malformed chunk that arrives with the header.
  for (const std::string rest :
       {" /a\xff HTTP/1.1\r\nHost: h\r\n\r\n",
        " /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3dG\r\nabc\r\n"}) {
    // Each rest begins with a space so that either method can be put in front of it. In the
    // second, "3dG" is no chunk size, as G is not a hexadecimal digit.
    for (const std::string method : {"HEAD", "GET"}) {
      Client client(Address());
      client.Send(method + rest);
      EXPECT_EQ(client.ReadToEnd(), header + (method == "HEAD" ? "" : "400 Bad Request"))
          << method << rest;
    }
  }
}

TEST_F(ServerTest, ClientHangUpEndsTheRequestContext) {
  std::promise<base::Error> ended;
  std::promise<void> entered;
  Start([&](Request&, ResponseWriter&, const base::Context& ctx) {
    entered.set_value();
    // Returns early when the context ends. If the hang-up went unnoticed, this would outlast the
    // 10 seconds the test waits for the result, and the test would fail there.
    ctx.WaitFor(20s);
    ended.set_value(ctx.Err());
  });
  Client client(Address());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // The client hangs up only once the handler is running, so it is a request in progress that gets
  // cancelled.
  entered.get_future().wait();
  client.Close();
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get().Is(base::kCanceled));
}

// Once the client has reset the connection, the socket no longer knows its address: the text names
// the peer known from the accept.
TEST_F(ServerTest, WriteFailureNamesBothEnds) {
  std::promise<std::string> failed;
  Start([&](Request&, ResponseWriter& w, const base::Context&) {
    const std::string chunk(64 * 1024, 'x');
    // Nothing but a failed write leaves this loop, so the promise is set exactly once.
    for (;;) {
      if (auto n = w.Write(chunk); !n) return failed.set_value(n.error().Text());
    }
  });
  Client client(Address());
  // Taken while the socket is still open, for the comparison after it is closed.
  const std::string peer = LocalAddress(client.Fd());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // Some of the answer has to arrive first, so that the reset hits a handler that is already
  // writing.
  client.ReadUntil("xxxx");
  ResetOnClose(client.Fd());
  client.Close();
  auto text = failed.get_future();
  ASSERT_EQ(text.wait_for(20s), std::future_status::ready);
  // The server's end comes first, then the client's. The system's own reason is left out of the
  // comparison, since a write to a reset connection can fail with more than one error.
  EXPECT_THAT(text.get(), StartsWith("write tcp " + Address() + "->" + peer + ": write: "));
}

TEST_F(ServerTest, ShutdownWaitsForActiveRequestsAndClosesIdleOnes) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Start([&](Request& request, ResponseWriter& w, const base::Context&) {
    if (request.path == "/slow") {
      // Only /slow may set this promise, as setting it a second time would throw.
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

  // The slow handler is held until `release` is set, so this Shutdown cannot succeed and has to
  // run into its 50 ms.
  auto [short_ctx, cancel_short] = base::WithTimeout(base::Context::Background(), 50ms);
  EXPECT_TRUE(server_->Shutdown(short_ctx).Is(base::kDeadlineExceeded));
  // Serve returns as soon as accepting stops, even though a request is still active.
  EXPECT_TRUE(serving_.get().Is(kErrServerClosed));
  idle.ReadToEnd();  // the idle connection was closed: this returns

  release.set_value();
  const std::string answer = busy.ReadToEnd();
  // The client did not ask for this: the header is written after the shutdown began, and tells it
  // not to send another request here.
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(answer, HasSubstr("ok"));
  // With the slow request answered, a second Shutdown has nothing left to wait for and returns no
  // error.
  EXPECT_FALSE(server_->Shutdown(base::Context::Background()));
  server_.reset();
}

TEST(ServerListenTest, AddressInUseIsReported) {
  Server first({.address = "127.0.0.1:0"}, Hello);
  // Binding ahead of Serve makes the port known, which port 0 left to the system, before the
  // second server needs it.
  ASSERT_FALSE(first.Listen());
  auto serving =
      std::async(std::launch::async, [&] { return first.Serve(base::Context::Background()); });
  Server second({.address = first.BoundAddress()}, Hello);
  // Serve passes on the error of its own Listen without entering the accept loop, so it can be
  // called on this thread.
  EXPECT_EQ(second.Serve(base::Context::Background()).Text(),
            "listen tcp " + first.BoundAddress() + ": bind: Address already in use");
  first.Close();
  // Holds even if Close ran before the other thread got into Serve, since Listen then returns the
  // same error. Waiting here also keeps `first` alive until Serve is done with it.
  EXPECT_TRUE(serving.get().Is(kErrServerClosed));
  // Closing is final: Listen checks the flag before it would bind again.
  EXPECT_TRUE(first.Serve(base::Context::Background()).Is(kErrServerClosed));
}

}  // namespace
}  // namespace lib::http
