#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline());
  EXPECT_FALSE(ctx.WaitFor(1ms));
}

TEST(ContextTest, CancelReachesChildrenButNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  // An hour cannot pass during the test, so the kCanceled seen in the grandchild must have come
  // down from cancel_child.
  auto [grandchild, cancel_grandchild] = WithTimeout(child, 1h);

  cancel_child();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().Is(kCanceled));
  cancel_child();  // calling again changes nothing
  EXPECT_TRUE(child.Err().Is(kCanceled));

  cancel_parent();
  EXPECT_TRUE(parent.Err().Is(kCanceled));
}

TEST(ContextTest, ChildOfEndedParentIsBornEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  // The parent ended before this child existed, so no later event will reach the child; it has to
  // take over the parent's state and reason when it is created.
  auto [child, unused] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().Is(kCanceled));
}

TEST(ContextTest, DeadlineEndsContextAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  std::promise<void> fired;
  Subscription sub = ctx.OnDone([&] { fired.set_value(); });
  ctx.Wait();
  EXPECT_TRUE(ctx.Err().Is(kDeadlineExceeded));
  // The timer thread runs OnDone callbacks; wait for it with a deadline of our own.
  EXPECT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
}

TEST(ContextTest, PassedDeadlineRunsCallbacksOnTheTimerNeverOnTheAskingThread) {
  // Long enough that the callback is subscribed before the deadline even on a slow, instrumented
  // build (a callback subscribed to an ended context rightly runs at once on the subscriber).
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  std::mutex mu;
  std::thread::id ran_on;
  std::promise<void> ran;
  Subscription subscription = ctx.OnDone([&] {
    std::lock_guard lock(mu);  // what a channel's wake-up does while its owner holds the lock
    ran_on = std::this_thread::get_id();
    ran.set_value();
  });
  ASSERT_FALSE(ctx.Done()) << "subscribed too late to test anything";
  {
    // Holding mu while asking exposes a callback run from inside Done or Err: it would lock the
    // non-recursive mu again on the thread that already holds it.
    std::lock_guard lock(mu);
    while (Context::Clock::now() < *ctx.Deadline() + 1ms) std::this_thread::yield();
    EXPECT_TRUE(ctx.Done());
    EXPECT_TRUE(ctx.Err().Is(kDeadlineExceeded));
  }
  // The guard above must be gone by now, because the callback needs mu before it can fulfil the
  // promise.
  ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  std::lock_guard lock(mu);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(ContextTest, ChildDeadlineNeverOutlivesParent) {
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 1s);
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  // The child asked for an hour but its parent ends after one second, so the child reports exactly
  // the parent's time point. The 1ms request below is earlier than the parent's deadline and is
  // kept.
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [shorter, cancel_shorter] = WithTimeout(parent, 1ms);
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  EXPECT_TRUE(shorter.WaitFor(5s));
  EXPECT_TRUE(shorter.Err().Is(kDeadlineExceeded));
  EXPECT_FALSE(parent.Done());
}

TEST(ContextTest, WaitForTimesOutWhileRunning) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitFor(5ms));
  // The cancel may land before or during the wait below; WaitFor returns true in both cases. The
  // jthread joins at the end of the scope.
  std::jthread canceller([cancel = cancel] { cancel(); });
  EXPECT_TRUE(ctx.WaitFor(10s));
}

TEST(ContextTest, OnDoneRunsOnceAndNotAfterReset) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int kept = 0;
  int dropped = 0;
  Subscription keep = ctx.OnDone([&] { ++kept; });
  Subscription drop = ctx.OnDone([&] { ++dropped; });
  // Unregistered before the cancel, so dropped stays 0, while the second cancel shows that kept is
  // not counted twice.
  drop.Reset();
  cancel();
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  Subscription after = ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);  // already ended: runs at once
}

TEST(ContextTest, ResetWaitsForARunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> entered = false;
  std::atomic<bool> finished = false;
  Subscription sub = ctx.OnDone([&] {
    entered = true;
    // A Reset that did not wait for the running callback would return before `finished`.
    std::this_thread::sleep_for(50ms);  // holds the callback running while Reset is called
    finished = true;
  });
  std::jthread canceller([cancel = cancel] { cancel(); });
  while (!entered) std::this_thread::yield();
  sub.Reset();
  EXPECT_TRUE(finished);
}

TEST(ContextTest, ValuesAreTypedScopedAndShadowed) {
  static const ContextKey<std::string> kUser("user");
  static const ContextKey<int> kCount("count");
  Context root = Context::Background();
  Context with_user = WithValue(root, kUser, std::string("ada"));
  auto [cancellable, cancel] = WithCancel(with_user);
  // The user value is set, passed through a cancellable child and then set again, so lookups must
  // cross a cancellation step and stop at the nearest value. The outer contexts keep "ada".
  Context shadowed = WithValue(cancellable, kUser, std::string("bob"));

  EXPECT_EQ(root.Value(kUser), nullptr);
  EXPECT_EQ(*with_user.Value(kUser), "ada");
  EXPECT_EQ(*cancellable.Value(kUser), "ada");
  EXPECT_EQ(*shadowed.Value(kUser), "bob");
  EXPECT_EQ(shadowed.Value(kCount), nullptr);
  cancel();
  EXPECT_TRUE(shadowed.Done());  // values keep the cancellation of their parent
}

// Asserts nothing itself: ThreadSanitizer, which scripts/test.sh runs it under, finds the race.
TEST(ContextTest, ThreadSanitizerFindsNoRaceBetweenCancelAndSubscribe) {
  for (int round = 0; round < 100; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int> calls = 0;
    std::jthread subscriber([ctx = ctx, &calls] {
      for (int i = 0; i < 20; ++i) {
        Subscription s = ctx.OnDone([&] { ++calls; });
        auto [child, child_cancel] = WithCancel(ctx);
      }
    });
    std::jthread canceller([cancel = cancel] { cancel(); });
  }
}

}  // namespace
}  // namespace base
