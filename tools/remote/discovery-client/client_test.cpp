#include "tools/remote/discovery-client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/log/testing/recording_logger.h"
#include "tools/remote/discovery-client/testing/fake_discovery.h"

namespace tools::remote::discovery_client {
namespace {

using RecordingLogger = lib::log::testing::RecordingLogger<tools::remote::Logger>;
using ::testing::ElementsAre;
using testing::FakeDiscovery;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Reply;
using testing::Seen;
using ::testing::StartsWith;

// Nothing listens there: requests cannot be sent.
constexpr char kRefused[] = "http://127.0.0.1:1";

const base::Context kCtx = base::Context::Background();

// These values come back in the expectations: Name ends the heartbeat and HealthCheckMe paths, and
// the rest make up the registration body. Name has no characters that need escaping.
Config TestConfig(std::string discovery_address) {
  return Config{.FrontURL = "",
                .BackURL = "http://10.0.0.7:6059",
                .Name = "file-json",
                .DisplayName = "File-json",
                .Type = "plugin_file",
                .DiscoveryAddress = std::move(discovery_address),
                .Version = "2.7.1"};
}

// Answers every request with `status` and `body`.
testing::Script Always(int status, std::string body = "") {
  return [status, body](const Seen&, const base::Context&) {
    return Reply{.status = status, .body = body};
  };
}

class ClientTest : public ::testing::Test {
 protected:
  // Passes on the logger that logger_ holds at this moment. A later change of logger_ does not
  // reach a client already made.
  std::shared_ptr<Interface> Client(std::string discovery_address) {
    return NewClient(NewHTTPClientService({}), TestConfig(std::move(discovery_address)),
                     {ClientWithLogger(logger_)});
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

TEST_F(ClientTest, RegisterSendsThisModuleToTheGivenAddress) {
  FakeDiscovery registry(Always(200, R"({"uuid":18446744073709551615})"));
  // The configured address is not where registration goes.
  auto client = Client(kRefused);

  const auto [ok, id] = client->Register(kCtx, registry.Url() + "/ignored?k=v", std::nullopt);

  EXPECT_TRUE(ok);
  EXPECT_EQ(id, 18446744073709551615u);
  const std::vector<Seen> seen = registry.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/module/v1/discovery?k=v");
  EXPECT_EQ(seen[0].headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"front_url":"","back_url":"http://10.0.0.7:6059","version":"2.7.1",)"
                          R"("name":"file-json","display_name":"File-json","type":"plugin_file"})");
  EXPECT_THAT(logger_->LevelLines(),
              ElementsAre("debug: tools: Trying to register in service discovery with url: " +
                          registry.Url() + "/api/module/v1/discovery?k=v"));
}

TEST_F(ClientTest, RegisterSendsARoleModelWhenGiven) {
  FakeDiscovery registry(Always(200, R"({"uuid":1})"));
  const RoleModel model{
      .Name = {{.Region = "en", .Value = "Files"}},
      .Groups = {{.Name = {{.Region = "en", .Value = "Readers"}},
                  .Rights = {{.Name = {{.Region = "en", .Value = "Read"}}, .Code = 3}},
                  .FullAccessRightCode = 9}},
      .DefaultAdministratorCodes = {1, 2},
      .DefaultAnalyticCodes = {},
      .DefaultUserCodes = {3},
      .ModuleAccess = true};

  (void)Client(kRefused)->Register(kCtx, registry.Url(), model);

  ASSERT_EQ(registry.Requests().size(), 1u);
  // The closing braces end the role model and the request itself, which pins role_model as the
  // last field. The empty analytic list must be written as [], not left out.
  EXPECT_THAT(
      registry.Requests()[0].body,
      HasSubstr(R"("type":"plugin_file","role_model":{"name":[{"region":"en",)"
                R"("value":"Files"}],"groups":[{"name":[{"region":"en","value":"Readers"}],)"
                R"("rights":[{"name":[{"region":"en","value":"Read"}],"code":3}],)"
                R"("full_access_right_code":9}],"default_administrator_codes":[1,2],)"
                R"("default_analytic_codes":[],"default_user_codes":[3],)"
                R"("module_access":true}})"));
}

TEST_F(ClientTest, RegisterSucceedsOnlyOn200) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::uint64_t id;
    bool logged;  // as a failed post
  };
  const Case cases[] = {
      {200, R"({"uuid":5})", true, 5, false},
      {201, R"({"uuid":5})", false, 5, false},  // decoded, still a failure
      {200, "{}", true, 0, false},
      {500, "oops", false, 0, false},
      {200, "not json", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    FakeDiscovery registry(Always(c.status, c.body));
    logger_ = std::make_shared<RecordingLogger>();
    const auto [ok, id] = Client(kRefused)->Register(kCtx, registry.Url(), std::nullopt);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(id, c.id);
    const auto lines = logger_->LevelLines();
    EXPECT_EQ(lines.size(), c.logged ? 2u : 1u);
    if (c.logged) {
      EXPECT_THAT(lines.back(), StartsWith("error: tools discovery_client client Register Post "
                                           "failed: "));
    }
  }
}

TEST_F(ClientTest, RegisterThatCannotBeSentFailsAndLogs) {
  for (const std::string& address : {std::string(kRefused), std::string("127.0.0.1:6011")}) {
    SCOPED_TRACE(address);
    logger_ = std::make_shared<RecordingLogger>();
    const auto [ok, id] = Client(kRefused)->Register(kCtx, address, std::nullopt);
    EXPECT_FALSE(ok);
    EXPECT_EQ(id, 0u);
    ASSERT_FALSE(logger_->LevelLines().empty());
    EXPECT_THAT(logger_->LevelLines().back(),
                StartsWith("error: tools discovery_client client Register Post failed: "));
  }
}

TEST_F(ClientTest, HeartbeatStatusDecidesTheError) {
  struct Case {
    int status;
    // Points at the shared error value, which is then matched with Is rather than by its text.
    const base::Error* want;  // null: success
  };
  // 204 is listed to show that another success status does not count as a heartbeat.
  const Case cases[] = {{200, nullptr},
                        {400, &ErrServiceNotRegistered},
                        {404, &ErrServiceNotRegistered},
                        {204, &ErrHeartbeatFailed},
                        {500, &ErrHeartbeatFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeDiscovery registry(Always(c.status));
    // The path /base/path must not show up in the target below, since the operation replaces it.
    const base::Error err = Client(registry.Url() + "/base/path")->Heartbeat(kCtx);
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_TRUE(err.Is(*c.want)) << err.Text();
    }
    const std::vector<Seen> seen = registry.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/api/module/v1/discovery/file-json");
    EXPECT_EQ(seen[0].body, "");
  }

  // A heartbeat that was never answered keeps its transport error, so callers can tell it from a
  // registry that answered with a bad status.
  const base::Error err = Client(kRefused)->Heartbeat(kCtx);
  EXPECT_THAT(err.Text(), StartsWith("tools discovery_client client heartbeat Put failed: "));
  EXPECT_FALSE(err.Is(ErrHeartbeatFailed));
}

// Keys are folded as paths before they are sent, so a key can also lead out of the look-up path.
TEST_F(ClientTest, DiscoveryJoinsAndCleansTheKey) {
  FakeDiscovery registry(Always(200, R"({"back_url":"http://storage:1"})"));
  auto client = Client(registry.Url());
  // The base has three segments. The five ".." of the fifth case remove those three, the other two
  // find nothing to remove, and the result is "/". The space in the last case is escaped when the
  // path is set, not while it is joined.
  const std::pair<std::string, std::string> cases[] = {
      {"file-storage", "/api/v1/discovery/file-storage"},
      {"/a//b/", "/api/v1/discovery/a/b"},
      {"a/./b/../c", "/api/v1/discovery/a/c"},
      {"../x", "/api/v1/x"},
      {"../../../../..", "/"},
      {"with space", "/api/v1/discovery/with%20space"},
  };
  for (const auto& [key, target] : cases) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(client->Discovery(kCtx, key));
    // One server takes all the cases, so the latest request belongs to the current key.
    EXPECT_EQ(registry.Requests().back().target, target);
  }
}

TEST_F(ClientTest, DiscoveryAnswers) {
  FakeDiscovery registry([](const Seen& request, const base::Context&) {
    if (request.target.ends_with("/known")) {
      return Reply{.body = R"({"id":4,"back_url":"http://storage:1","status":true,)"
                           R"("role_model":{"module_access":true},"Name":"known"})"};
    }
    if (request.target.ends_with("/garbled")) return Reply{.body = R"({"id":"four"})"};
    return Reply{.status = 404};
  });
  auto client = Client(registry.Url());

  auto known = client->Discovery(kCtx, "known");
  ASSERT_TRUE(known) << known.error().Text();
  EXPECT_EQ(known->ID, 4u);
  EXPECT_EQ(known->BackURL, "http://storage:1");
  EXPECT_TRUE(known->Status);
  EXPECT_TRUE(known->RoleModel.ModuleAccess);
  EXPECT_EQ(known->Name, "known");

  auto unknown = client->Discovery(kCtx, "unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(),
            "tools discovery_client Discovery failed: unexpected response status: 404 Not Found");

  auto garbled = client->Discovery(kCtx, "garbled");
  ASSERT_FALSE(garbled);
  EXPECT_THAT(garbled.error().Text(), StartsWith("tools discovery_client Discovery Get failed: "));

  const std::size_t sent = registry.Requests().size();
  auto empty = client->Discovery(kCtx, "");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(ErrEmptyServiceName));
  EXPECT_EQ(registry.Requests().size(), sent);

  for (const std::string& address : {std::string(kRefused), std::string("not a url")}) {
    SCOPED_TRACE(address);
    auto lost = Client(address)->Discovery(kCtx, "known");
    ASSERT_FALSE(lost);
    EXPECT_THAT(lost.error().Text(), StartsWith("tools discovery_client Discovery Get failed: "));
  }
  EXPECT_THAT(logger_->LevelLines(), IsEmpty());
}

// Checks which fields are sent, how they are escaped, and how they merge with a query the address
// already has.
TEST_F(ClientTest, DiscoveryListQueryIsFormEncodedWithSortedKeys) {
  FakeDiscovery registry(Always(200, R"({"rows":[{"id":1},{"id":2}],"total":7})"));
  struct Case {
    std::string address;
    RequestList request;
    std::string target;
  };
  // An empty request leaves no "?". The second case sends a false has_front_url and repeats type
  // once per entry. In the third the address's b+c%2F comes through unchanged, the & in order_by
  // becomes %26, and the address's type=first stays ahead of the added type=second.
  const Case cases[] = {
      {registry.Url(), {}, "/api/v1/discovery"},
      {registry.Url(),
       {.Offset = 5,
        .Limit = 10,
        .OrderBy = "name",
        .OrderDirection = "desc",
        .Type = {"plugin_file", "storage"},
        .HasFrontUrl = false},
       "/api/v1/discovery?has_front_url=false&limit=10&offset=5&order_by=name&"
       "order_direction=desc&type=plugin_file&type=storage"},
      {registry.Url() + "/x?z=1&type=first&a=b+c%2F",
       {.OrderBy = "a&b", .Type = {"second"}, .HasFrontUrl = true},
       "/api/v1/discovery?a=b+c%2F&has_front_url=true&order_by=a%26b&type=first&type=second&z=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto list = Client(c.address)->DiscoveryList(kCtx, c.request);
    ASSERT_TRUE(list) << list.error().Text();
    EXPECT_EQ(list->Total, 7);
    ASSERT_EQ(list->Rows.size(), 2u);
    // The second row is checked to show that the rows keep the order of the answer.
    EXPECT_EQ(list->Rows[1].ID, 2u);
    EXPECT_EQ(registry.Requests().back().method, "GET");
    EXPECT_EQ(registry.Requests().back().target, c.target);
  }
}

// A bad status and a failed send give different texts, so a caller's log shows whether the
// registry answered.
TEST_F(ClientTest, DiscoveryListFailures) {
  FakeDiscovery failing(Always(500));
  auto answered = Client(failing.Url())->DiscoveryList(kCtx, {});
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().Text(),
            "tools discovery_client client DiscoveryList failed: unexpected response status: 500 "
            "Internal Server Error");

  auto lost = Client(kRefused)->DiscoveryList(kCtx, {});
  ASSERT_FALSE(lost);
  EXPECT_THAT(lost.error().Text(),
              StartsWith("tools discovery_client client DiscoveryList Get failed: "));
}

TEST_F(ClientTest, HealthCheckIsTrueOnlyOn200AndLogsOnlyWhatWasNotSent) {
  FakeDiscovery registry([](const Seen& request, const base::Context&) {
    return Reply{.status = request.target.ends_with("/file-json") ? 200 : 404};
  });
  auto client = Client(registry.Url());
  EXPECT_TRUE(client->HealthCheckMe(kCtx));
  EXPECT_TRUE(client->HealthCheck(kCtx, "file-json"));
  EXPECT_FALSE(client->HealthCheck(kCtx, "file-storage"));
  const std::vector<Seen> seen = registry.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/discovery/file-json");
  EXPECT_EQ(seen[2].target, "/api/v1/discovery/file-storage");
  EXPECT_THAT(logger_->LevelLines(), IsEmpty());

  EXPECT_FALSE(Client(kRefused)->HealthCheck(kCtx, "file-storage"));
  ASSERT_EQ(logger_->LevelLines().size(), 1u);
  EXPECT_THAT(logger_->LevelLines()[0],
              StartsWith("warning: tools discovery_client client HealthCheck(file-storage) failed "
                         "during request discovery: "));
}

TEST_F(ClientTest, GetGeneralMetrics) {
  FakeDiscovery registry([](const Seen& request, const base::Context&) {
    // Compares the whole target, so a query left on the address makes it miss and get the 500.
    return request.target == "/metrics" ? Reply{.body = "up 1\n", .content_type = "text/plain"}
                                        : Reply{.status = 500};
  });
  auto metrics = Client(registry.Url())->GetGeneralMetrics(kCtx);
  ASSERT_TRUE(metrics) << metrics.error().Text();
  // The trailing newline must survive, as the text is passed on without trimming or parsing.
  EXPECT_EQ(*metrics, "up 1\n");

  // The address's query is kept, so the target is /metrics?wrong=1. This also covers the path
  // where the body is left unread.
  auto elsewhere = Client(registry.Url() + "/?wrong=1")->GetGeneralMetrics(kCtx);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().Text(),
            "tools discovery_client GetMetrics failed: unexpected response status: 500 Internal "
            "Server Error");

  auto lost = Client(kRefused)->GetGeneralMetrics(kCtx);
  ASSERT_FALSE(lost);
  EXPECT_THAT(lost.error().Text(), StartsWith("tools discovery_client GetMetrics Get failed: "));
}

TEST_F(ClientTest, DeregisterFailsOnlyWhenNothingWasSent) {
  struct Case {
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {200, {}},
      {500,
       {"warning: tools discovery_client client Deregister failed: discovery-client Goodbye - "
        "unexpected response status: 500 Internal Server Error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeDiscovery registry(Always(c.status));
    logger_ = std::make_shared<RecordingLogger>();
    EXPECT_TRUE(Client(kRefused)->Deregister(kCtx, registry.Url(), 42));
    EXPECT_EQ(logger_->LevelLines(), c.lines);
    const std::vector<Seen> seen = registry.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].target, "/api/module/v1/discovery/42");
    EXPECT_EQ(seen[0].headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, "");
  }

  logger_ = std::make_shared<RecordingLogger>();
  EXPECT_FALSE(Client(kRefused)->Deregister(kCtx, kRefused, 42));
  ASSERT_EQ(logger_->LevelLines().size(), 1u);
  EXPECT_THAT(logger_->LevelLines()[0],
              StartsWith("error: tools discovery_client client Deregister Delete failed: "));
}

// Needs neither server nor fixture: both calls throw before a client exists.
TEST(NewClientTest, AbsentDependenciesAreProgrammingFaults) {
  EXPECT_THROW((void)NewClient(nullptr, Config{}), std::invalid_argument);
  EXPECT_THROW((void)ClientWithLogger(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace tools::remote::discovery_client
