// The server's limits and its degraded paths: each ends in a clear answer and a log line.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "lib/http/server.h"
#include "lib/http/socket.h"
#include "lib/http/testing/server.h"

namespace lib::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using testing::Client;
using testing::ServerTest;
using Seen = testing::Refusals::Seen;

void Hello(Request& request, ResponseWriter& w, const base::Context&) {
  (void)w.Write("hello " + request.path + "?" + request.raw_query);
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(ServerTest, WaitingConnectionsHoldNoThreadAndDoNotCountAgainstTheCap) {
  ServerOptions options;
  options.max_connections = 2;
  Start(Hello, options);
  // A sanitizer runtime may start a helper thread of its own with the first thread: let it.
  std::thread([] {}).join();
  const int threads_before = ThreadCount();
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 20; ++i) {
    auto& client = waiting.emplace_back(std::make_unique<Client>(Address()));
    if (i % 2 == 1) continue;  // half of them never send a request, half wait after one
    client->Send("GET /k HTTP/1.1\r\nHost: h\r\n\r\n");
    client->ReadUntil("hello /k?");
  }
  // A request's thread is free again a moment after its answer went out, so a request sent at
  // once may still find both taken: it is refused then, and the next attempt is served.
  std::string answer;
  for (int attempt = 0; attempt < 100 && !answer.starts_with("HTTP/1.1 200"); ++attempt) {
    Client late(Address());
    late.Send("GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    answer = late.ReadToEnd();
  }
  EXPECT_THAT(answer, HasSubstr("hello /late?"));
  // At most the two request threads the cap allows.
  EXPECT_LE(ThreadCount(), threads_before + 2);
}

TEST_F(ServerTest, IdleConnectionsAreClosed) {
  ServerOptions options;
  options.idle_timeout = 100ms;
  Start(Hello, options);
  Client fresh(Address());
  Client reused(Address());
  reused.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  for (Client* client : {&fresh, &reused}) {
    base::Error error;
    const std::string received = client->ReadToEnd(&error);
    EXPECT_FALSE(error) << error.Text();  // closed by the server, not given up on by the client
    EXPECT_EQ(received.empty(), client == &fresh) << received;
  }
  EXPECT_THAT(log_.WaitFor("idle for too long"), StartsWith("http: closed the connection of"));
}

TEST_F(ServerTest, HeaderThatDoesNotArriveInTimeGets408) {
  struct Case {
    std::chrono::nanoseconds read_timeout;
    std::chrono::nanoseconds header_timeout;
    std::string logged;
  };
  const Case cases[] = {
      {0s, 200ms, "no complete request header within 200ms"},  // no read timeout configured
      {200ms, 1h, "no complete request header within 200ms"},  // the whole request's limit
  };
  for (const Case& c : cases) {
    ServerOptions options;
    options.read_timeout = c.read_timeout;
    options.header_timeout = c.header_timeout;
    Start(Hello, options);
    Client client(Address());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n");
    EXPECT_THAT(client.ReadToEnd(), StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
    EXPECT_THAT(log_.WaitFor("408 header timeout"), HasSubstr(c.logged));
    TearDown();
  }
  server_.reset();
}

TEST_F(ServerTest, BodiesReadWholeAreBoundedAndStreamsAreNot) {
  const base::Error too_large = base::Error::New("too large for us");
  ServerOptions options;
  options.max_whole_body_bytes = 8;
  options.body_too_large = too_large;
  Start(
      [&](Request& request, ResponseWriter& w, const base::Context&) {
        if (request.path == "/stream") {
          std::size_t total = 0;
          char buffer[4];
          for (auto n = request.ReadBody(buffer, sizeof buffer); n && *n > 0;
               n = request.ReadBody(buffer, sizeof buffer)) {
            total += *n;
          }
          (void)w.Write("streamed:" + std::to_string(total));
          return;
        }
        auto body = request.ReadAll();
        (void)w.Write(body                         ? "got:" + *body
                      : body.error().Is(too_large) ? std::string("too large")
                                                   : "error:" + body.error().Text());
      },
      options);
  struct Case {
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 8\r\n\r\n12345678", "got:12345678"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n123456789", "too large"},
      // Declared far beyond the limit: refused without waiting for a byte of it.
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000000\r\n\r\n", "too large"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n1234\r\n4\r\n5678\r\n"
       "0\r\n\r\n",
       "got:12345678"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n4\r\n6789\r\n"
       "0\r\n\r\n",
       "too large"},
      {"POST /stream HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'x'),
       "streamed:20"},
  };
  for (const Case& c : cases) {
    Client client(Address());
    client.Send(c.request);
    EXPECT_THAT(client.ReadUntil(c.answer), HasSubstr(c.answer)) << c.request;
  }
}

TEST_F(ServerTest, ClientThatTakesNothingOfAStreamIsCutOff) {
  std::promise<base::Error> ended;
  ServerOptions options;
  options.stall_timeout = 200ms;
  Start(
      [&](Request&, ResponseWriter& w, const base::Context& ctx) {
        const std::string chunk(64 * 1024, 'x');
        while (!ctx.Done() && w.Write(chunk)) {
        }
        ended.set_value(ctx.Err());
      },
      options);
  Client client(Address(), 4096);
  client.Send("GET /feed HTTP/1.1\r\nHost: h\r\n\r\n");  // and never reads
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(result.get().Is(base::kCanceled));
  EXPECT_THAT(log_.WaitFor("cut off"), HasSubstr("(GET /feed): it took no byte of the answer for "
                                                 "200ms"));
}

// Closing with request bytes still unread makes the kernel send a reset, which can reach the
// client before the answer does; a graceful close reads them away first.
TEST_F(ServerTest, OversizedHeaderGetsTheWholeAnswer) {
  ServerOptions options;
  options.max_header_bytes = 1024;
  Start(Hello, options);
  for (int attempt = 0; attempt < 5; ++attempt) {
    Client client(Address());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(48 * 1024, 'a') + "\r\n\r\n");
    base::Error error;
    EXPECT_EQ(client.ReadToEnd(&error),
              "HTTP/1.1 431 Request Header Fields Too Large\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 35\r\n"
              "Connection: close\r\n\r\n431 Request Header Fields Too Large");
    EXPECT_FALSE(error) << error.Text();
  }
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
  refused.Send("GET /more HTTP/1.1\r\nHost: h\r\n\r\n");
  base::Error error;
  EXPECT_THAT(refused.ReadToEnd(&error), StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  EXPECT_FALSE(error) << error.Text();
  const std::string peer = LocalAddress(refused.Fd());
  EXPECT_THAT(refusals_.Of(peer), ElementsAre(Seen{503, "all threads busy", ""}));
  EXPECT_EQ(log_.WaitFor("503 all threads busy"),
            "http: refused a request from " + peer + ": 503 all threads busy");
  release.set_value();
  EXPECT_THAT(busy.ReadToEnd(), HasSubstr("done"));
}

// Thread stacks as large as the address space cannot be mapped, so starting a thread fails.
TEST_F(ServerTest, RequestWithoutAThreadGets503) {
  Start(Hello);
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool threads_fail = false;
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    threads_fail = true;
  }
  std::string answer;
  std::vector<Seen> refusals;
  if (threads_fail) {
    Client client(Address());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    answer = client.ReadToEnd();
    refusals = refusals_.Of(LocalAddress(client.Fd()));
  }
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  if (!threads_fail) GTEST_SKIP() << "this machine maps a thread stack of 64 TiB";
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].status, 503);
  EXPECT_EQ(refusals[0].reason, "no thread");
  EXPECT_THAT(refusals[0].detail, StartsWith("start thread: "));
  EXPECT_THAT(log_.WaitFor("503 no thread: start thread: "),
              StartsWith("http: refused a request from 127.0.0.1:"));

  Client later(Address());  // threads can be started again: served as usual
  later.Send("GET /later HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(later.ReadToEnd(), HasSubstr("hello /later?"));
}

TEST_F(ServerTest, OutOfDescriptorsBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's dynamic-type check tests whether it may read an object's vtable by writing it into a
  // fresh pipe; with the descriptor table full that pipe cannot be made, and any virtual call on
  // another thread is reported as a call on a wrong type. The ThreadSanitizer run covers this.
  GTEST_SKIP() << "the UBSan runtime needs descriptors for its own checks";
#endif
  Start(Hello);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
  Client client;  // its socket exists before the table fills up; connecting needs no descriptor
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<base::ScopedFd> filler;
  for (base::ScopedFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); fd.Valid();
       fd = base::ScopedFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))) {
    filler.push_back(std::move(fd));
  }
  client.Connect(Address());  // the server has no descriptor left to accept it with
  const std::string logged = log_.WaitFor("out of file descriptors");
  filler.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_THAT(logged, HasSubstr("Too many open files"));

  client.Send("GET /after HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(client.ReadToEnd(), HasSubstr("hello /after?"));
}

TEST_F(ServerTest, HandlerThatThrowsGets500AndIsReported) {
  Start([](Request&, ResponseWriter&, const base::Context&) {
    throw std::runtime_error("lost the plot");
  });
  Client client(Address());
  client.Send("GET /oops HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_THAT(client.ReadToEnd(), StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_EQ(log_.WaitFor("failed"), "http: the handler of GET /oops failed: lost the plot");
}

}  // namespace
}  // namespace lib::http
