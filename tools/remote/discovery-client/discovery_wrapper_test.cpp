/*
 * Drives a DiscoveryWrapper over HTTP against a scripted registry on loopback and checks the
 * addresses, look-ups, errors and log lines that result. The fixture numbers its successful
 * answers, so the address a callback receives tells which look-up filled the cache. Tests steer
 * the registry through atomics, since its script runs on the server's threads, and count look-ups
 * from the requests it recorded. Where tasks must overlap at a known point, a test waits for a log
 * line or a recorded request instead of sleeping.
 */
#include "tools/remote/discovery-client/discovery_wrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/log/testing/recording_logger.h"
#include "tools/remote/discovery-client/testing/fake_discovery.h"
#include "tools/server-errors/server_errors.h"

namespace tools::remote::discovery_client {
namespace {

using RecordingLogger = lib::log::testing::RecordingLogger<tools::remote::Logger>;
using ::testing::ElementsAre;
using testing::FakeDiscovery;
using ::testing::IsEmpty;
using testing::Reply;
using testing::Seen;
using ::testing::StartsWith;

constexpr char kLookup[] = "/api/v1/discovery/file-storage";
const base::Context kCtx = base::Context::Background();

// A registry whose look-ups of file-storage answer "http://storage-<n>" for the n-th look-up, or
// fail with 500 while `failing_` is set. With `hold_first_` set, the first look-up is answered
// only once the test releases it.
class WrapperTest : public ::testing::Test {
 protected:
  // The logger option goes in front so that a test's own options apply after it and can override
  // it. The wrapper keeps the logger it gets here, so a test that wants a fresh logger_ must
  // assign it before this call.
  std::shared_ptr<DiscoveryWrapper> Wrapper(std::vector<DiscoveryOption> options = {}) {
    options.insert(options.begin(), DiscoveryWithLogger(logger_));
    auto client = NewClient(NewHTTPClientService({}), Config{.DiscoveryAddress = registry_.Url()});
    return NewDiscoveryWrapper(std::move(client), "file-storage", options);
  }
  // Counts from the start of the fixture, failed look-ups included, because the fake records a
  // request before its script answers it.
  std::size_t Lookups() const { return testing::Count(registry_.Requests(), "GET", kLookup); }

  void Release() {
    {
      // Set under the mutex: otherwise the change could fall between the waiter's check of its
      // predicate and its sleep, and the wake-up would be lost.
      std::lock_guard lock(hold_mu_);
      released_ = true;
    }
    hold_cv_.notify_all();
  }

  std::atomic<bool> failing_ = false;
  std::atomic<bool> hold_first_ = false;
  std::atomic<int> lookups_ = 0;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();

 private:
  Reply Answer(const Seen& request, const base::Context& ctx) {
    // The exchange lets a single request take the hold, even if several arrive together.
    if (hold_first_.exchange(false)) {
      // The end of the request has to wake the wait too, or destroying the fake could block until
      // the ten seconds ran out. The callback takes hold_mu_, so the subscription is declared
      // before the lock: the lock is then released before the subscription goes away.
      const base::Subscription wake = ctx.OnDone([this] {
        std::lock_guard lock(hold_mu_);
        hold_cv_.notify_all();
      });
      std::unique_lock lock(hold_mu_);
      hold_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_ || ctx.Done(); });
    }
    if (request.target != kLookup || failing_) return Reply{.status = 500};
    return Reply{.body = R"({"back_url":"http://storage-)" + std::to_string(++lookups_) + "\"}"};
  }

  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  bool released_ = false;  // guarded by hold_mu_

 protected:
  // Must stay the last member. It is then destroyed first, and its destructor waits for running
  // scripts while the mutex, the condition variable and the flags that Answer uses are still
  // alive.
  FakeDiscovery registry_{[this](const Seen& r, const base::Context& c) { return Answer(r, c); }};
};

TEST_F(WrapperTest, LooksTheAddressUpOnceAndReusesIt) {
  auto wrapper = Wrapper();
  std::vector<std::string> seen;
  const CallbackFunc record = [&](const base::Context&, const std::string& base_url) {
    seen.push_back(base_url);
    return std::pair<bool, base::Error>{false, {}};
  };
  // The first Do finds the cache empty and looks up storage-1; the second reads the cache, hence
  // one look-up for two requests.
  EXPECT_FALSE(wrapper->Do(kCtx, record));
  EXPECT_FALSE(wrapper->Do(kCtx, record));
  EXPECT_THAT(seen, ElementsAre("http://storage-1", "http://storage-1"));
  EXPECT_EQ(Lookups(), 1u);
}

TEST_F(WrapperTest, AttemptsAndLookUpsFollowTheCallbacksAnswers) {
  const base::Error boom = base::Error::New("boom");
  using Outcome = std::pair<bool, base::Error>;  // retry, error
  struct Case {
    std::string name;
    std::vector<Outcome> outcomes;  // of the attempts in order
    std::vector<std::string> base_urls;
    std::size_t lookups;
    std::string error;  // empty: success
  };
  // Look-ups are the one that fills the empty cache plus one per attempt that fails with retry.
  // Three such failures make 1 + 3 = 4, because the last failure refreshes the address as well,
  // although no attempt is left to use storage-4.
  const Case cases[] = {
      {"retry thrice",
       {{true, boom}, {true, boom}, {true, boom}},
       {"http://storage-1", "http://storage-2", "http://storage-3"},
       4,
       "tools discovery_client DiscoveryWrapper Do failed: attempts ended: boom"},
      {"answered wrongly",
       {{false, boom}},
       {"http://storage-1"},
       1,
       "tools discovery_client DiscoveryWrapper Do failed: attempts ended: boom"},
      {"retry without error keeps the address",
       {{true, {}}, {false, {}}},
       {"http://storage-1", "http://storage-1"},
       1,
       ""},
      {"retry with error refreshes it",
       {{true, boom}, {false, {}}},
       {"http://storage-1", "http://storage-2"},
       2,
       ""},
      {"retry without error to the end",
       {{true, {}}, {true, {}}, {true, {}}},
       {"http://storage-1", "http://storage-1", "http://storage-1"},
       1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the numbering so that each case sees storage-1 first. The registry's record is not
    // cleared, so look-ups are compared as a difference, and the new wrapper brings an empty
    // cache.
    lookups_ = 0;
    const std::size_t lookups_before = Lookups();
    auto wrapper = Wrapper();
    std::vector<std::string> base_urls;
    const base::Error err = wrapper->Do(kCtx, [&](const base::Context&, const std::string& url) {
      base_urls.push_back(url);
      // The size after the push is the attempt's number, so attempt 1 takes outcome 0. An attempt
      // beyond the table makes at() throw instead of passing unnoticed.
      return c.outcomes.at(base_urls.size() - 1);
    });
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(Lookups() - lookups_before, c.lookups);
    EXPECT_EQ(base_urls, c.base_urls);
  }
}

TEST_F(WrapperTest, EveryFailedAttemptIsLogged) {
  auto wrapper = Wrapper();
  (void)wrapper->Do(kCtx, [](const base::Context&, const std::string&) {
    return std::pair<bool, base::Error>{true, base::Error::New("refused")};
  });
  // Attempts are numbered from zero in the log, so the last of three reads [2/3]. The look-ups in
  // between succeed and add no warnings.
  EXPECT_THAT(
      logger_->LevelLines(),
      ElementsAre("error: tools discovery_client DiscoveryWrapper Do failed [0/3]: refused",
                  "error: tools discovery_client DiscoveryWrapper Do failed [1/3]: refused",
                  "error: tools discovery_client DiscoveryWrapper Do failed [2/3]: refused"));
}

// A caller that goes away (a client leaving mid-request) gets its error back at once: no further
// attempt, no look-up with the dead context, and nothing logged for it.
TEST_F(WrapperTest, AnEndedContextStopsAttemptsAndLookUps) {
  using Outcome = std::pair<bool, base::Error>;  // retry, error
  const base::Error transport = base::Error::New("dial: context canceled");
  struct Case {
    std::string name;
    bool cancel_before;  // else the first attempt cancels, then answers `outcome`
    Outcome outcome;
    int attempts;
    std::size_t lookups;
    std::string error;
  };
  const std::string ended = "tools discovery_client DiscoveryWrapper Do failed: attempts ended: ";
  // Cancelling before Do stops it ahead of getURL, hence no look-up at all. In the other cases the
  // single look-up precedes the callback's cancel. A failed attempt keeps its own error, while a
  // retry without error goes back to the top of the loop, where the context's error takes its
  // place.
  const Case cases[] = {
      {"cancelled before Do", true, {}, 0, 0, ended + "context canceled"},
      {"attempt fails with retry", false, {true, transport}, 1, 1, ended + transport.Text()},
      {"attempt fails without retry", false, {false, transport}, 1, 1, ended + transport.Text()},
      {"retry asked without error", false, {true, {}}, 1, 1, ended + "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logger_ = std::make_shared<RecordingLogger>();
    const std::size_t lookups_before = Lookups();
    auto wrapper = Wrapper();
    auto [ctx, cancel] = base::WithCancel(kCtx);
    if (c.cancel_before) cancel();
    int attempts = 0;
    const base::Error err = wrapper->Do(ctx, [&](const base::Context&, const std::string&) {
      ++attempts;
      cancel();
      return c.outcome;
    });
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(Lookups() - lookups_before, c.lookups);
    EXPECT_THAT(logger_->LevelLines(), IsEmpty());
  }
}

TEST_F(WrapperTest, LookUpWithAnEndedContextAsksNothing) {
  // Zero: the caller's context itself; else a child of it limited by the Timeout.
  for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(500)}) {
    SCOPED_TRACE(timeout.count());
    logger_ = std::make_shared<RecordingLogger>();
    auto wrapper = Wrapper({[=](DiscoveryParams& params) { params.Timeout = timeout; }});
    auto [ctx, cancel] = base::WithCancel(kCtx);
    cancel();
    const auto base_url = wrapper->getURL(ctx);
    ASSERT_FALSE(base_url);
    // A child made from an already cancelled context carries the cancellation and not a timeout,
    // so both rounds expect the same error.
    EXPECT_TRUE(base_url.error().Is(base::kCanceled));
    EXPECT_EQ(base_url.error().Text(),
              "tools discovery_client DiscoveryWrapper getURL restoreURL failed: tools "
              "discovery_client DiscoveryWrapper restoreURL Done failed: context canceled");
    EXPECT_EQ(Lookups(), 0u);
    EXPECT_THAT(logger_->LevelLines(), IsEmpty());
  }
}

TEST_F(WrapperTest, UnreachableRegistryEndsInBadGatewayWhenTheContextEnds) {
  failing_ = true;
  auto wrapper = Wrapper();
  auto [ctx, cancel] = base::WithCancel(kCtx);
  std::atomic<bool> called = false;
  // The async policy is needed: a deferred task would not start before get(), and the wait for the
  // warning below would see no line.
  auto done = std::async(std::launch::async, [&, ctx = ctx] {
    return wrapper->Do(ctx, [&](const base::Context&, const std::string&) {
      called = true;
      return std::pair<bool, base::Error>{false, {}};
    });
  });
  // Cancelled once the first look-up has failed: the back-off is waiting (or about to).
  ASSERT_TRUE(logger_->WaitForLine("warning: "));
  cancel();
  const base::Error err = done.get();

  // Do returns as soon as getURL fails, so the callback is not reached without an address.
  EXPECT_FALSE(called);
  EXPECT_EQ(err.Text(),
            "tools discovery_client DiscoveryWrapper Do getURL failed: tools discovery_client "
            "DiscoveryWrapper getURL restoreURL failed: tools discovery_client DiscoveryWrapper "
            "restoreURL BackoffRetry failed: [bad gateway] - Bad gateway: file-storage can't be "
            "reached");
  const auto* service_error = err.As<server_errors::ServiceError>();
  ASSERT_NE(service_error, nullptr);
  EXPECT_EQ(service_error->HttpCode, 502);
  EXPECT_EQ(service_error->Type, server_errors::kBadGateway);
  // Only the first line is compared, because further look-ups may fail and log between the first
  // warning and the cancel.
  EXPECT_EQ(logger_->LevelLines().front(),
            "warning: tools discovery_client restoreURL Discovery failed: tools discovery_client "
            "Discovery failed: unexpected response status: 500 Internal Server Error");
}

TEST_F(WrapperTest, FailedLookUpWithinTheTimeoutKeepsTheOldAddress) {
  auto wrapper =
      Wrapper({[](DiscoveryParams& params) { params.Timeout = std::chrono::milliseconds(500); }});
  ASSERT_EQ(wrapper->getURL(kCtx).value_or("<error>"), "http://storage-1");

  failing_ = true;
  // kCtx never ends, so the 500 ms Timeout is what stops the retries here; without it this call
  // would go on for as long as the registry fails.
  const base::Error err = wrapper->restoreURL(kCtx);
  ASSERT_NE(err.As<server_errors::ServiceError>(), nullptr) << err.Text();

  const std::size_t lookups = Lookups();
  // Lookup assigns the cached address only on success. The registry still fails at this point, so
  // getting storage-1 with no new request shows that it came from the cache.
  EXPECT_EQ(wrapper->getURL(kCtx).value_or("<error>"), "http://storage-1");
  EXPECT_EQ(Lookups(), lookups);
}

TEST_F(WrapperTest, OnlyOneTaskLooksUpAndReadersWaitForIt) {
  hold_first_ = true;
  auto wrapper = Wrapper();
  auto first = std::async(std::launch::async, [&] { return wrapper->restoreURL(kCtx); });
  // The fake records the request before the script holds it, and the first task set its flag and
  // took the write lock before sending it. Without this wait the second call could win the flag
  // and become the held look-up itself.
  ASSERT_TRUE(registry_.WaitUntil([](const auto& seen) { return seen.size() == 1; }));

  // A second look-up meanwhile returns at once, asking nothing.
  EXPECT_FALSE(wrapper->restoreURL(kCtx));
  EXPECT_EQ(Lookups(), 1u);

  // A reader of the still empty cache gets the address being looked up.
  auto reader = std::async(std::launch::async, [&] { return wrapper->getURL(kCtx); });
  // The reader either blocks on the write lock or, if it starts late, finds the cache filled. Both
  // ways give storage-1 from a single look-up.
  Release();
  EXPECT_FALSE(first.get());
  EXPECT_EQ(reader.get().value_or("<error>"), "http://storage-1");
  EXPECT_EQ(Lookups(), 1u);
}

TEST_F(WrapperTest, ConcurrentCallersAlwaysGetAnAddress) {
  auto wrapper = Wrapper();
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::atomic<int> failures = 0;
  {
    // The inner scope ends by joining the threads, so the checks below it see the final counts.
    std::vector<std::jthread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&] {
        for (int call = 0; call < kCalls; ++call) {
          int attempt = 0;
          // Every third call finds its first address stale.
          const base::Error err =
              wrapper->Do(kCtx, [&](const base::Context&, const std::string& url) {
                EXPECT_THAT(url, StartsWith("http://storage-"));
                // Calls 0, 3, ... 24 fail their first attempt, which is 9 of 25 per thread. Their
                // second attempt sees attempt at 1 and succeeds, so Do should report no error.
                const bool stale = call % 3 == 0 && attempt++ == 0;
                return std::pair<bool, base::Error>{
                    stale, stale ? base::Error::New("refused") : base::Error()};
              });
          if (err) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  // Only a lower bound holds: one look-up fills the cache and at least one follows a stale
  // address, but refreshes asked for at the same time merge into one.
  EXPECT_GE(Lookups(), 2u);
}

TEST(NewDiscoveryWrapperTest, AbsentDependenciesAreProgrammingFaults) {
  EXPECT_THROW((void)NewDiscoveryWrapper(nullptr, "file-storage"), std::invalid_argument);
  EXPECT_THROW((void)DiscoveryWithLogger(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace tools::remote::discovery_client
