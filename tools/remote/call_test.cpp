#include "tools/remote/call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/io.h"
#include "lib/http/server.h"
#include "lib/httpclient/curl_transport.h"

namespace tools::remote {
namespace {

struct Entry {
  std::uint64_t id = 0;
  std::string name;
};

}  // namespace
}  // namespace tools::remote

// A specialisation must stand in a namespace that encloses the template's, so the test's own
// namespaces are closed and reopened around it. It has to come before the use of JsonInto with an
// Entry.
template <>
struct base::JsonFields<tools::remote::Entry> {
  using T = tools::remote::Entry;
  static constexpr auto kFields = std::tuple{Field{"id", &T::id}, Field{"name", &T::name}};
};

namespace tools::remote {
namespace {

using ::testing::HasSubstr;

// Answers with the status and content type that the request names in its headers, and with the
// request's own body.
void Scripted(lib::http::Request& request, lib::http::ResponseWriter& w, const base::Context&) {
  w.Header().Set("Content-Type", std::string(request.headers.Get("X-Type")));
  w.Header().Set("X-Method", request.method);
  // std::stoi throws on text without a number, so each request needs a numeric X-Status, which
  // Scripting sets.
  w.WriteHeader(std::stoi(std::string(request.headers.Get("X-Status"))));
  (void)w.Write(request.ReadAll().value_or(""));
}

class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which Url learns through BoundAddress. Listening
    // comes before the serving thread starts, so the address is settled when a test builds a URL.
    ASSERT_FALSE(server_.Listen());
    serving_ = std::async(std::launch::async,
                          [this] { return server_.Serve(base::Context::Background()); });
  }
  void TearDown() override {
    // Close comes first because the get below waits for Serve to return.
    server_.Close();
    (void)serving_.get();
  }
  std::string Url(std::string_view path) {
    return "http://" + server_.BoundAddress() + std::string(path);
  }

  lib::http::Server server_{{.address = "127.0.0.1:0"}, Scripted};
  std::future<base::Error> serving_;
  lib::httpclient::Client client_{.transport = lib::httpclient::NewCurlTransport()};
};

// A call that the server answers with `status`, `type` and `body`.
Call Scripting(std::string url, int status, std::string type, std::string body) {
  Call call{.method = "POST", .url = std::move(url), .body = std::move(body)};
  call.headers.Set("X-Status", std::to_string(status));
  call.headers.Set("X-Type", std::move(type));
  return call;
}

TEST_F(CallTest, SuccessAnswersAreDecodedOthersAreHandedBackAsTheyCame) {
  struct Case {
    int status;
    std::string type;
    std::string body;
    bool ok;
    std::string name;  // decoded
    // A part of the error's text; an empty one accepts any error.
    std::string error;
  };
  // The 404 carries valid JSON yet expects no name, which shows that the decoder did not run. The
  // 204 would fail if its empty body were parsed. In {"id":"x"} a string stands where a number is
  // needed, and the error must name the field.
  const Case cases[] = {
      {200, "application/json", R"({"id":7,"name":"a"})", true, "a", ""},
      {201, "application/json", R"({"id":7,"name":"b"})", true, "b", ""},
      {204, "application/json", "", true, "", ""},
      {404, "application/json", R"({"id":7,"name":"c"})", true, "", ""},
      {200, "application/json", R"({"id":)", false, "", ""},
      {200, "application/json", R"({"id":"x"})", false, "", "id"},
      {200, "application/xml", "<id>7</id>", false, "", "XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    Entry entry;
    Call call = Scripting(Url("/"), c.status, c.type, c.body);
    // The decoder holds a reference to `entry`, which therefore has to outlive Send.
    call.decode = JsonInto(entry);
    auto answer = Send(client_, base::Context::Background(), std::move(call));
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? "" : answer.error().Text());
    EXPECT_EQ(entry.name, c.name);
    if (!answer) {
      EXPECT_THAT(answer.error().Text(), HasSubstr(c.error));
      continue;
    }
    EXPECT_EQ(answer->status_code, c.status);
    EXPECT_EQ(answer->headers.Get("X-Method"), "POST");
    EXPECT_EQ(answer->body, c.body);
  }
}

TEST_F(CallTest, BodiesGoOutAndComeBackStreamedWhenAskedFor) {
  Call call = Scripting(Url("/"), 200, "text/plain", "sent!");
  call.method = "PUT";
  call.read_body = false;
  auto answer = Send(client_, base::Context::Background(), std::move(call));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->body.empty());
  ASSERT_TRUE(answer->stream);
  EXPECT_EQ(answer->content_length, 5);
  EXPECT_EQ(base::ReadAll(*answer->stream).value_or(""), "sent!");
  (void)answer->stream->Close();
}

}  // namespace
}  // namespace tools::remote
