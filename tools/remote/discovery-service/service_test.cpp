#include "tools/remote/discovery-service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "lib/log/entry.h"
#include "lib/log/logger.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/remote/discovery-client/testing/fake_discovery.h"
#include "tools/remote/logger.h"

namespace tools::remote::discovery_service {
namespace {

using discovery_client::testing::Count;
using discovery_client::testing::FakeDiscovery;
using discovery_client::testing::Reply;
using discovery_client::testing::Seen;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kRegisterPath[] = "/api/module/v1/discovery";
// This path and the beat path end in the module name that the fixture's Service() puts into the
// client's configuration; the two must change together.
constexpr char kLookupMe[] = "/api/v1/discovery/file-json";
constexpr char kBeatPath[] = "/api/module/v1/discovery/file-json";
const base::Context kCtx = base::Context::Background();

// Keeps what the system logger writes, as "level: message".
class Records final : public lib::log::Hook {
 public:
  std::vector<lib::log::Level> Levels() const override { return lib::log::AllLevels(); }
  base::Error Fire(lib::log::Entry& entry) override {
    {
      // Lines arrive from the heartbeat thread as well as from the test's own thread, so every
      // access to `lines_` takes the lock.
      std::lock_guard lock(mu_);
      lines_.push_back(std::string(lib::log::LevelName(entry.GetLevel())) + ": " + entry.Message());
    }
    added_.notify_all();
    return {};
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  bool WaitForLine(const std::string& line) const {
    std::unique_lock lock(mu_);
    // The predicate is checked before the first wait, so a line written earlier counts too. The
    // whole line must match, level prefix included; after ten seconds without it the result is
    // false.
    return added_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
};

std::string MethodAndTarget(const Seen& seen) { return seen.method + " " + seen.target; }

std::vector<std::string> Exchanges(const std::vector<Seen>& seen, std::size_t first_n) {
  std::vector<std::string> out;
  // Bounded by what was seen, so too few requests show up as a mismatch in the matcher rather than
  // as a read past the end.
  for (std::size_t i = 0; i < std::min(first_n, seen.size()); ++i) {
    out.push_back(MethodAndTarget(seen[i]));
  }
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is shared by the whole process, hence the hook is installed for each test and
    // taken out again in TearDown.
    logger_ = logging::system_logger::Get().Entry().GetLogger();
    // The lowest level lets everything reach the hook, so a test that expects a line to be absent
    // is not fooled by level filtering.
    logger_->SetLevel(static_cast<std::uint32_t>(lib::log::Level::kTrace));
    logger_->ReplaceHooks({records_});
  }
  void TearDown() override { logger_->ReplaceHooks({}); }

  // A service beating every second against `registry`.
  static std::shared_ptr<Interface> Service(const FakeDiscovery& registry) {
    // The HTTP client gets no options, so no exchange lines from a logging transport mix with the
    // lines under test. The system logger is passed on so that the client's messages reach the
    // hook.
    auto client = discovery_client::NewClient(
        NewHTTPClientService({}),
        discovery_client::Config{.Name = "file-json", .DiscoveryAddress = registry.Url()},
        {discovery_client::ClientWithLogger(SystemLogger())});
    return NewService(std::move(client), 1);
  }

  std::shared_ptr<lib::log::Logger> logger_;
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
};

TEST_F(ServiceTest, RegistersAgainUntilTheRegistryKnowsTheModule) {
  std::atomic<int> lookups = 0;
  FakeDiscovery registry([&](const Seen& request, const base::Context&) {
    if (request.method == "POST") return Reply{.body = R"({"uuid":42})"};
    // The first lookup answers 404 and later ones 200, so the accepted registration is not
    // confirmed until the second round.
    if (request.target == kLookupMe) return Reply{.status = ++lookups == 1 ? 404 : 200};
    return Reply{};
  });
  auto service = Service(registry);

  auto id = service->Register(kCtx, {.Address = registry.Url()});

  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, 42u);
  const std::string post = std::string("POST ") + kRegisterPath;
  const std::string get = std::string("GET ") + kLookupMe;
  // Two full rounds: the 404 lookup sends the loop back to POST, not merely to another GET.
  EXPECT_THAT(Exchanges(registry.Requests(), 4), ElementsAre(post, get, post, get));
  // The back-off's announcement shows that the loop waited between the rounds; the trailing
  // newline is part of the message.
  EXPECT_THAT(records_->Lines(), Contains("info: Retrying in 1s\n"));
  EXPECT_TRUE(service->Deregister(kCtx, registry.Url(), 42));
}

TEST_F(ServiceTest, HeartbeatRenewsAForgottenRegistrationAndOnlyWarnsAboutOtherFailures) {
  std::atomic<int> beats = 0;
  FakeDiscovery registry([&](const Seen& request, const base::Context&) {
    if (request.method == "POST") return Reply{.body = R"({"uuid":7})"};
    if (request.method == "PUT") {
      const int beat = ++beats;
      // Beat 1 gets 404, which means the registration is forgotten; beat 2 gets 500, an ordinary
      // failure; from beat 3 on all is well.
      return Reply{.status = beat == 1 ? 404 : beat == 2 ? 500 : 200};
    }
    return Reply{};
  });
  auto service = Service(registry);
  ASSERT_TRUE(service->Register(kCtx, {.Address = registry.Url()}));

  // The warning comes from beat 2, so once it is there all six requests compared below have been
  // made.
  ASSERT_TRUE(records_->WaitForLine(
      "warning: discovery_client client Register heartbeat failed: heartbeat failed"));
  const std::string post = std::string("POST ") + kRegisterPath;
  const std::string get = std::string("GET ") + kLookupMe;
  const std::string put = std::string("PUT ") + kBeatPath;
  // POST and GET follow the first PUT because of its 404. The second PUT is the one that fails
  // with 500.
  EXPECT_THAT(Exchanges(registry.Requests(), 6), ElementsAre(post, get, put, post, get, put));
  EXPECT_THAT(records_->Lines(), Not(Contains(StartsWith("warning: discovery_client client "
                                                         "Register register failed"))));
  EXPECT_TRUE(service->Deregister(kCtx, registry.Url(), 7));
}

TEST_F(ServiceTest, StoppingTheServiceEndsABeatInFlight) {
  // Both ways of stopping are tried: in the first pass Deregister ends the beat, in the second the
  // destructor has to do it alone.
  for (const bool deregister : {true, false}) {
    SCOPED_TRACE(deregister ? "Deregister" : "destruction");
    FakeDiscovery registry([](const Seen& request, const base::Context& ctx) {
      // A heartbeat that hangs until the client gives up.
      if (request.method == "PUT") (void)ctx.WaitFor(std::chrono::seconds(10));
      return Reply{.body = R"({"uuid":7})"};
    });
    auto service = Service(registry);
    ASSERT_TRUE(service->Register(kCtx, {.Address = registry.Url()}));
    // Makes sure that the beat is already hanging in the registry when the stop begins; otherwise
    // the test could pass without interrupting anything.
    ASSERT_TRUE(registry.WaitUntil([](const auto& seen) { return Count(seen, "PUT", kBeatPath); }));

    if (deregister) {
      EXPECT_TRUE(service->Deregister(kCtx, registry.Url(), 7));
    }
    // Returns only after the task has been joined, so the count below is final. One PUT means that
    // no further beat started.
    service.reset();

    EXPECT_EQ(Count(registry.Requests(), "PUT", kBeatPath), 1u);
  }
}

TEST_F(ServiceTest, DeregisterWorksWithoutAHeartbeatAndFailsOnlyWhenNotSent) {
  FakeDiscovery registry([](const Seen& request, const base::Context&) {
    // The identifier at the end of the path selects the status, so one registry serves both the
    // 200 and the 500 case.
    return Reply{.status = request.target.ends_with("/500") ? 500 : 200};
  });
  auto service = Service(registry);

  EXPECT_TRUE(service->Deregister(kCtx, registry.Url(), 200));
  // A 500 still counts as sent: the result tells whether the request got through, not whether the
  // registry agreed.
  EXPECT_TRUE(service->Deregister(kCtx, registry.Url(), 500));
  EXPECT_THAT(
      Exchanges(registry.Requests(), 2),
      ElementsAre("DELETE /api/module/v1/discovery/200", "DELETE /api/module/v1/discovery/500"));
  EXPECT_THAT(records_->Lines(), Not(Contains(StartsWith("error: "))));

  // Nothing is expected to listen on this port, so the request cannot be delivered and the result
  // turns false, with an error logged.
  EXPECT_FALSE(service->Deregister(kCtx, "http://127.0.0.1:1", 200));
  EXPECT_THAT(records_->Lines(), Contains("error: discovery_service service Deregister "
                                          "Deregister failed"));
}

TEST_F(ServiceTest, EndOfTheContextEndsTheRegistrationLoop) {
  struct Case {
    std::string name;
    int register_status;
    std::string cancel_after;  // the request after which the context ends
    std::string error;
  };
  // Both cases end in the same cancelled wait. Only the prefix differs, depending on whether the
  // last attempt failed at the registration or at the lookup.
  const Case cases[] = {
      {"registration refused", 500, std::string("POST ") + kRegisterPath,
       "discovery_service service register BackoffRetry failed: tools sigmoidBackoff "
       "BackoffRetry Done failed: context canceled"},
      {"registered but unknown", 200, std::string("GET ") + kLookupMe,
       "discovery_service service register HealthCheck failed: please, check back_url: tools "
       "sigmoidBackoff BackoffRetry Done failed: context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscovery registry([&](const Seen& request, const base::Context&) {
      if (request.method == "POST") return Reply{.status = c.register_status, .body = "{}"};
      return Reply{.status = 404};
    });
    auto service = Service(registry);
    auto [ctx, cancel] = base::WithCancel(kCtx);

    // Register blocks until the context ends, so it needs a thread of its own. The init-capture
    // gives the lambda its own `ctx`, while `cancel` stays with the test.
    auto registering = std::async(std::launch::async, [&, ctx = ctx] {
      return service->Register(ctx, {.Address = registry.Url()});
    });
    // Cancelling only after this request has been seen fixes the step that the error text must
    // name.
    ASSERT_TRUE(registry.WaitUntil([&](const std::vector<Seen>& seen) {
      return std::any_of(seen.begin(), seen.end(),
                         [&](const Seen& s) { return MethodAndTarget(s) == c.cancel_after; });
    }));
    cancel();
    const auto id = registering.get();

    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Text(), c.error);
    EXPECT_THAT(records_->Lines(), Contains("error: " + c.error));
  }
}

// Both arguments are refused at construction, with no registry needed: a null client with a valid
// interval, then a valid client with interval zero.
TEST(NewServiceTest, RefusesWhatCannotWork) {
  EXPECT_THROW((void)NewService(nullptr, 30), std::invalid_argument);
  auto client = discovery_client::NewClient(NewHTTPClientService({}), {});
  EXPECT_THROW((void)NewService(client, 0), std::invalid_argument);
}

}  // namespace
}  // namespace tools::remote::discovery_service
