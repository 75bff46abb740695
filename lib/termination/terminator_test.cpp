/*
 * Runs a Terminator against real signals, ended contexts and hooks that block, throw or overrun,
 * then checks its log, the hooks' effects and the error from Wait. Most tests register hooks with
 * Add and start termination by giving Wait a context that has already ended; the others send a
 * signal, cancel the parent or destroy the terminator. Hooks are held and released through Event
 * and Rendezvous, so the order of steps does not rest on guessed sleeps. LogRecorder collects what
 * the terminator logs for the checks at the end.
 */
#include "lib/termination/terminator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/testing/blocked.h"

namespace lib::termination {
namespace {

using namespace std::chrono_literals;
using lib::log::Level;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;

// Runs before main, so every thread of this binary inherits the mask and a signal a test sends
// reaches only the watcher of a Terminator.
[[maybe_unused]] const struct BlockBeforeMain {
  // Unblocked, either signal would by default end the test process.
  BlockBeforeMain() { BlockSignals({SIGINT, SIGTERM}); }
} kBlockBeforeMain;

// Limits only a failing test; a passing one goes on as soon as its event fires.
constexpr auto kEventDeadline = 10s;

// A context that is already cancelled. Given to Wait, it starts termination at once, with no
// signal.
base::Context Ended() {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  return ctx;
}

// A one-shot event that tests and hooks wait for with a deadline.
struct Event {
  // Copies of an Event share one cancellation, so a hook can hold its own copy and still be
  // released by the test's.
  Event() { std::tie(ctx, fire) = base::WithCancel(base::Context::Background()); }
  bool WaitFor() const { return ctx.WaitFor(kEventDeadline); }
  base::Context ctx;
  base::CancelFn fire;
};

// Every party waits until all have arrived or the caller's deadline passes.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}
  // With two parties, the first arrival raises the count to 1 and waits; the second makes it 2,
  // wakes the first and passes without blocking. The count never falls, so an object serves one
  // meeting.
  bool ArriveAndWait(const base::Context& ctx) {
    std::unique_lock lock(mu_);
    if (++arrived_ == parties_) cv_.notify_all();
    // Without a deadline the limit is the current time, so the call returns soon instead of
    // blocking for good. The result is false if someone is still missing.
    return cv_.wait_until(lock, ctx.Deadline().value_or(base::Context::Clock::now()),
                          [&] { return arrived_ >= parties_; });
  }

 private:
  const int parties_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

class LogRecorder {
 public:
  // The returned function holds a pointer to this recorder and must not be called once the
  // recorder is gone.
  Logger Sink() {
    return [this](Level level, std::string message) {
      std::lock_guard lock(mu_);
      entries_.emplace_back(level, std::move(message));
    };
  }
  // Returns a copy, so a test can search the entries while other threads go on logging.
  std::vector<std::pair<Level, std::string>> Entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<Level, std::string>> entries_;
};

// A signal sent to this process stays pending until the watcher reads it.
bool WaitUntilConsumed(int signal) {
  const auto until = std::chrono::steady_clock::now() + kEventDeadline;
  while (std::chrono::steady_clock::now() < until) {
    sigset_t pending;
    sigpending(&pending);
    // Call this only after sending the signal: one that was never sent is not pending either and
    // gives true at once.
    if (sigismember(&pending, signal) == 0) return true;
    std::this_thread::sleep_for(1ms);  // nothing announces the signal's reading: look again soon
  }
  return false;
}

class TerminatorTest : public ::testing::Test {
 protected:
  TerminatorTest() { terminator_.SetLogger(log_.Sink()); }

  // Declared before terminator_ and so destroyed after it, because the terminator's logger writes
  // into this recorder.
  LogRecorder log_;
  Terminator terminator_{base::Context::Background(), {SIGINT, SIGTERM}};
};

// The text in logged is matched against a whole log entry and also labels the case when it fails.
struct StartCase {
  int signal;  // 0: the parent context ends instead
  const char* logged;
};

TEST(TerminatorStartTest, SignalOrParentEndStartsTermination) {
  const StartCase cases[] = {
      {SIGTERM, "termination started by signal SIGTERM"},
      {SIGINT, "termination started by signal SIGINT"},
      {0, "termination started: context canceled"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.logged);
    auto [parent, cancel_parent] = base::WithCancel(base::Context::Background());
    Terminator terminator(parent, {SIGINT, SIGTERM});
    LogRecorder log;
    terminator.SetLogger(log.Sink());
    // Shows that the context was still live, so the wait below proves that this case's cause ended
    // it.
    EXPECT_FALSE(terminator.AppContext().Done());

    if (c.signal != 0) {
      ASSERT_EQ(kill(getpid(), c.signal), 0);
    } else {
      cancel_parent();
    }
    // The context ends on another thread some time after the signal is sent, hence a wait and not
    // a direct check.
    ASSERT_TRUE(terminator.AppContext().WaitFor(kEventDeadline));
    // An Error converts to true when it holds a failure, so EXPECT_FALSE demands success here and
    // in the tests below.
    EXPECT_FALSE(terminator.Wait(terminator.AppContext(), 1s));
    EXPECT_THAT(log.Entries(), Contains(Pair(Level::kInfo, c.logged)));
    EXPECT_THAT(log.Entries(), Contains(Pair(Level::kInfo, HasSubstr("termination complete"))));
  }
}

TEST(TerminatorStartTest, DestructionEndsAppContext) {
  std::optional<Terminator> terminator(std::in_place, base::Context::Background(),
                                       std::vector{SIGINT, SIGTERM});
  // This copy stays usable after the terminator is destroyed.
  const base::Context app = terminator->AppContext();
  terminator.reset();
  EXPECT_TRUE(app.Done());
}

// The first hook is held open while a second signal arrives. That signal must not end the hook's
// context, skip the next order or log a second start.
TEST_F(TerminatorTest, SecondSignalDoesNotInterruptHooks) {
  Event entered;
  Event release;
  // Starts as true, so the test also fails if the hook never gets as far as storing its result.
  std::atomic<bool> ctx_ended_early = true;
  std::atomic<bool> later_ran = false;
  terminator_.Add({"blocker", 1, 1h, [&](const base::Context& ctx) {
                     entered.fire();
                     release.WaitFor();
                     ctx_ended_early = ctx.Done();
                   }});
  terminator_.Add({"later", 2, 1h, [&](const base::Context&) { later_ran = true; }});

  base::Error result = base::Error::New("Wait never returned");
  std::jthread waiter([&] { result = terminator_.Wait(terminator_.AppContext(), 1h); });
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  // From here the first signal has been handled and a hook is running, so SIGINT arrives in the
  // middle of termination.
  ASSERT_TRUE(entered.WaitFor());
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  // Without this wait the hook could finish before the watcher has read SIGINT, and the test would
  // show nothing.
  ASSERT_TRUE(WaitUntilConsumed(SIGINT));
  release.fire();
  // The waiter thread writes result, so it may be read only after the join.
  waiter.join();

  EXPECT_FALSE(result) << result.Text();
  EXPECT_FALSE(ctx_ended_early);
  EXPECT_TRUE(later_ran);
  int starts = 0;
  for (const auto& [level, message] : log_.Entries()) {
    starts += message.starts_with("termination started");
  }
  EXPECT_EQ(starts, 1);
  EXPECT_THAT(log_.Entries(),
              Contains(Pair(Level::kInfo, "termination started by signal SIGTERM")));
}

TEST_F(TerminatorTest, OrdersRunInSequenceAndHooksOfOneOrderTogether) {
  std::mutex mu;
  std::vector<int> events;  // the order of each hook, at its start and at its end
  Rendezvous first_order(2);
  std::atomic<int> met = 0;
  // Builds a hook that logs its order on entry and exit. The parameters order and meet are copied
  // because they are gone when the hook runs; the test's own locals are captured by reference.
  const auto hook = [&](int order, bool meet) {
    return [&, order, meet](const base::Context& ctx) {
      {
        std::lock_guard lock(mu);
        events.push_back(order);
      }
      // Both hooks can meet only if they run at the same time. Run one after the other, the first
      // would give up at its deadline and met would end at 1. The lock on mu is released before
      // this wait, or the partner could not record its start.
      if (meet && first_order.ArriveAndWait(ctx)) ++met;
      std::lock_guard lock(mu);
      events.push_back(order);
    };
  };
  // Added out of order: the order number, not the registration, decides.
  terminator_.Add({"c", 3, 10s, hook(3, false)});
  terminator_.Add({"a1", 1, 10s, hook(1, true)});
  terminator_.Add({"b", 2, 10s, hook(2, false)});
  terminator_.Add({"a2", 1, 10s, hook(1, true)});

  EXPECT_FALSE(terminator_.Wait(Ended(), 1h));
  EXPECT_EQ(met, 2);
  // Four entries of 1 ahead of the first 2 show that both hooks of order 1 had returned before
  // order 2 began.
  EXPECT_EQ(events, (std::vector{1, 1, 1, 1, 2, 2, 3, 3}));
  for (const char* name : {"\"a1\" (order 1)", "\"a2\" (order 1)", "\"b\" (order 2)"}) {
    EXPECT_THAT(log_.Entries(),
                Contains(Pair(Level::kInfo, AllOf(HasSubstr(name), HasSubstr("(timeout 10s)")))));
  }
}

TEST_F(TerminatorTest, HookOverItsTimeoutIsAbandonedAndNextOrderRuns) {
  // Captured by value: the abandoned hook outlives Wait.
  Event release;
  Event stuck_returned;
  std::atomic<bool> next_ran_before_stuck_returned = false;
  terminator_.Add({"stuck", 1, 50ms, [release, stuck_returned](const base::Context&) {
                     release.WaitFor();  // ignores its context, as a faulty hook would
                     stuck_returned.fire();
                   }});
  terminator_.Add({"next", 2, 1h, [&](const base::Context&) {
                     // True only if order 2 began while the stuck hook was still blocked.
                     next_ran_before_stuck_returned = !stuck_returned.ctx.Done();
                   }});

  EXPECT_FALSE(terminator_.Wait(Ended(), 1h));
  EXPECT_TRUE(next_ran_before_stuck_returned);
  EXPECT_THAT(log_.Entries(),
              Contains(Pair(Level::kError, HasSubstr("\"stuck\" (order 1) timed out after 50ms"))));
  // Lets the hook end now; otherwise destroying the fixture's terminator would have to wait for
  // it.
  release.fire();
  EXPECT_TRUE(stuck_returned.WaitFor());
}

TEST(TerminatorOwnershipTest, DestructionWaitsForTheHooksThatOverran) {
  // By reference: the owner's state must outlive every hook thread, the overrunning ones too.
  Event release;
  std::atomic<bool> returned = false;
  // Held by pointer so that the test can destroy it while the captured locals are still alive.
  auto terminator =
      std::make_unique<Terminator>(base::Context::Background(), std::vector<int>{SIGINT, SIGTERM});
  terminator->Add({"slow", 1, 20ms, [&](const base::Context& ctx) {
                     // Returns once the 20ms are over, so the hook is sure to overrun.
                     ctx.Wait();
                     release.WaitFor();  // finishing its work after its timeout
                     returned = true;
                   }});
  EXPECT_FALSE(terminator->Wait(Ended(), 1h));
  EXPECT_FALSE(returned);
  // Taken on the test's own thread, the one that will block in reset below.
  const pid_t owner = base::testing::CurrentThreadId();
  // The release has to come from a second thread, since reset keeps this one waiting for the hook.
  std::thread releaser([&] {
    // Released only once the destruction waits for the hook.
    EXPECT_TRUE(base::testing::WaitUntilBlocked(owner)) << "the destruction never waited";
    release.fire();
  });
  terminator.reset();
  // The hook sets this last, so true means that the destructor waited for its end.
  EXPECT_TRUE(returned);
  releaser.join();
}

TEST_F(TerminatorTest, FailingHooksAreLoggedAndTheRestRun) {
  std::atomic<int> ran = 0;
  const auto count = [&](const base::Context&) { ++ran; };
  terminator_.Add({"throws", 1, 1h,
                   [](const base::Context&) -> void { throw std::runtime_error("disk on fire"); }});
  // An int carries no message, so the log can only say "unknown exception".
  terminator_.Add({"throws-int", 1, 1h, [](const base::Context&) -> void { throw 42; }});
  terminator_.Add({"sibling", 1, 1h, count});
  terminator_.Add({"empty", 1, 1h, nullptr});
  terminator_.Add({"later", 2, 1h, count});

  // Failing hooks are only logged; Wait still reports success.
  EXPECT_FALSE(terminator_.Wait(Ended(), 1h));
  // Counts sibling, which shares its order with the failing hooks, and later, which follows them.
  EXPECT_EQ(ran, 2);
  const auto entries = log_.Entries();
  EXPECT_THAT(entries, Contains(Pair(Level::kError,
                                     "termination hook \"throws\" (order 1) "
                                     "failed: disk on fire")));
  EXPECT_THAT(entries, Contains(Pair(Level::kError, HasSubstr("\"throws-int\" (order 1) failed: "
                                                              "unknown exception"))));
  EXPECT_THAT(entries,
              Contains(Pair(Level::kWarning, HasSubstr("\"empty\" (order 1) has no function"))));
}

TEST_F(TerminatorTest, OverallLimitEndsTheWaitAtOnce) {
  Event release;
  Event slow_returned;
  std::atomic<bool> skipped_ran = false;
  // The events are captured by value because this hook is still running when Wait returns.
  terminator_.Add({"slow", 1, 1h, [release, slow_returned](const base::Context&) {
                     release.WaitFor();
                     slow_returned.fire();
                   }});
  terminator_.Add({"skipped", 2, 1h, [&](const base::Context&) { skipped_ran = true; }});

  // Each hook may take 1h, so only the overall limit of 50ms can end this wait.
  const base::Error err = terminator_.Wait(Ended(), 50ms);
  // Returned while the hook, far from its own timeout, still runs.
  EXPECT_FALSE(slow_returned.ctx.Done());
  EXPECT_EQ(err.Text(), "termination timed out after 50ms");
  EXPECT_FALSE(skipped_ran);
  EXPECT_THAT(log_.Entries(),
              Contains(Pair(Level::kError, HasSubstr("\"slow\" (order 1) still running"))));
  // A hook that never started is named in the log as well.
  EXPECT_THAT(log_.Entries(), Contains(Pair(Level::kError, HasSubstr("\"skipped\" (order 2)"))));
  release.fire();
  EXPECT_TRUE(slow_returned.WaitFor());
}

TEST_F(TerminatorTest, EachHookGetsAFreshContextWithOnlyItsOwnDeadline) {
  // Static, so the hooks can use the key without capturing it.
  static const base::ContextKey<int> kKey("key");
  struct Seen {
    std::chrono::nanoseconds timeout;
    std::optional<base::Context> ctx;
    // Both flags start with the failing value, so a probe that never ran is noticed.
    bool done_at_start = true;
    bool has_value = true;
  };
  // Two different timeouts in one order would expose a deadline shared between hooks.
  Seen seen[] = {{1h, {}}, {2h, {}}};
  for (Seen& s : seen) {
    terminator_.Add({"probe", 1, s.timeout, [&s](const base::Context& ctx) {
                       // Keeps a copy, so the context can be examined after the hook has returned.
                       s.ctx = ctx;
                       s.done_at_start = ctx.Done();
                       s.has_value = ctx.Value(kKey) != nullptr;
                     }});
  }

  const auto before = base::Context::Clock::now();
  // The context given to Wait has ended and carries a value; neither may show up in a hook's
  // context.
  EXPECT_FALSE(terminator_.Wait(base::WithValue(Ended(), kKey, 7), 1h));
  const auto after = base::Context::Clock::now();
  for (const Seen& s : seen) {
    ASSERT_TRUE(s.ctx);
    EXPECT_FALSE(s.done_at_start);
    EXPECT_FALSE(s.has_value);
    ASSERT_TRUE(s.ctx->Deadline());
    // The hook started between before and after, so the deadline of the 1h probe must lie between
    // before + 1h and after + 1h.
    EXPECT_GE(*s.ctx->Deadline(), before + s.timeout);
    EXPECT_LE(*s.ctx->Deadline(), after + s.timeout);
    // Cancelled once the hook returned.
    EXPECT_TRUE(s.ctx->Err().Is(base::kCanceled));
  }
}

TEST_F(TerminatorTest, AddFromManyThreadsWhileTheWatcherRuns) {
  std::atomic<int> ran = 0;
  {
    // The threads join at the end of this block, so all 40 hooks are registered before Wait is
    // called.
    std::vector<std::jthread> adders;
    for (int t = 0; t < 4; ++t) {
      adders.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // Spreads the hooks over orders 0 to 2 and lets different threads add to the same order.
          terminator_.Add({"hook", (t + i) % 3, 1h, [&](const base::Context&) { ++ran; }});
        }
      });
    }
  }
  EXPECT_FALSE(terminator_.Wait(Ended(), 1h));
  EXPECT_EQ(ran, 40);
}

TEST_F(TerminatorTest, MisuseIsHarmless) {
  std::atomic<int> ran = 0;
  terminator_.Add({"adds-late", 1, 1h, [&](const base::Context&) {
                     ++ran;
                     // Added while termination is running, this hook is refused with a warning, so
                     // ran stays at 1.
                     terminator_.Add({"late", 2, 1h, [&](const base::Context&) { ++ran; }});
                   }});

  EXPECT_FALSE(terminator_.Wait(Ended(), 1h));
  // A second Wait returns an error and does not run the hooks again.
  EXPECT_TRUE(terminator_.Wait(Ended(), 1h));
  EXPECT_EQ(ran, 1);
  EXPECT_THAT(log_.Entries(),
              Contains(Pair(Level::kWarning,
                            HasSubstr("\"late\" (order 2) was added after termination started"))));
}

}  // namespace
}  // namespace lib::termination
