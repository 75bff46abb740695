#include "tools/remote/logging_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/io.h"
#include "lib/log/testing/recording_logger.h"

namespace tools::remote {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Lines = lib::log::testing::RecordingLogger<Logger>;

// Answers every request with `status` and `body`, or fails.
class Peer final : public lib::httpclient::Transport {
 public:
  [[nodiscard]] base::Result<lib::httpclient::Response> RoundTrip(
      lib::httpclient::Request&) override {
    if (fail) return base::Fail(base::Error::New("dial tcp: connection refused"));
    lib::httpclient::Response response;
    response.status_code = status;
    response.status = std::to_string(status) + (status == 200 ? " OK" : " Not Found");
    response.body = std::make_unique<base::StringReader>(body);
    return response;
  }
  int status = 200;
  std::string body = "answer";
  bool fail = false;
};

class LoggingTransportTest : public ::testing::Test {
 protected:
  std::shared_ptr<lib::httpclient::Transport> Make(bool with_response) {
    return NewTransport(peer_, LoggerConfig{.logger = lines_,
                                            .formatter =
                                                [](const LogParams& p) {
                                                  return p.Method + " " + p.URL + " " + p.Status +
                                                         " [" + p.Response + "] " + p.ContentType;
                                                },
                                            .skip_paths = {.OKStatus = {"/beat", "/both"},
                                                           .AllStatuses = {"/quiet", "/both"}},
                                            .with_response = with_response});
  }
  std::string Exchange(lib::httpclient::Transport& transport, std::string url, int status) {
    peer_->status = status;
    lib::httpclient::Request request{.method = "PUT", .url = std::move(url)};
    request.headers.Set("Content-Type", "application/json");
    auto response = transport.RoundTrip(request);
    EXPECT_TRUE(response) << response.error().Text();
    return response ? base::ReadAll(*response->body).value_or("<error>") : "";
  }

  std::shared_ptr<Peer> peer_ = std::make_shared<Peer>();
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

TEST_F(LoggingTransportTest, SkipTableDecidesWhichExchangesAreLogged) {
  auto transport = Make(false);
  struct Case {
    std::string url;
    int status;
    bool logged;
  };
  const Case cases[] = {
      {"http://d/beat", 200, false}, {"http://d/beat?x=1", 200, false},
      {"http://d/beat", 404, true},  {"http://d/beat/", 200, true},
      {"http://d/BEAT", 200, true},  {"http://d/quiet", 404, false},
      {"http://d/both", 200, false}, {"http://d/both", 404, true},
      {"http://d/other", 200, true},
  };
  for (const Case& c : cases) {
    lines_->Clear();
    EXPECT_EQ(Exchange(*transport, c.url, c.status), "answer") << c.url;
    EXPECT_EQ(lines_->Texts().size(), c.logged ? 1u : 0u) << c.url << " " << c.status;
  }
  lines_->Clear();
  Exchange(*transport, "http://d/other?q=1", 404);
  EXPECT_THAT(lines_->Texts(),
              ElementsAre("PUT http://d/other?q=1 404 Not Found [] application/json"));
}

TEST_F(LoggingTransportTest, ResponseBodyIsLoggedAndStillReadByTheCaller) {
  auto transport = Make(true);
  EXPECT_EQ(Exchange(*transport, "http://d/other", 200), "answer");
  EXPECT_THAT(lines_->Texts(), ElementsAre("PUT http://d/other 200 OK [answer] application/json"));
}

TEST_F(LoggingTransportTest, FailedExchangeIsReturnedWrappedAndNotLogged) {
  auto transport = Make(true);
  peer_->fail = true;
  lib::httpclient::Request request{.url = "http://d/other"};
  auto response = transport->RoundTrip(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Text(),
            "tools logger NewTransport RoundTrip failed: dial tcp: connection refused");
  EXPECT_THAT(lines_->Texts(), IsEmpty());
}

TEST_F(LoggingTransportTest, WithoutALoggerRequestsPassStraightThrough) {
  // with_response is set to show that it has no effect without a logger.
  auto transport = NewTransport(peer_, LoggerConfig{.with_response = true});
  EXPECT_EQ(Exchange(*transport, "http://d/other", 404), "answer");
  peer_->fail = true;
  lib::httpclient::Request request{.url = "http://d/other"};
  // The text has no prefix, which shows that the error came through unwrapped.
  EXPECT_EQ(transport->RoundTrip(request).error().Text(), "dial tcp: connection refused");
}

}  // namespace
}  // namespace tools::remote
