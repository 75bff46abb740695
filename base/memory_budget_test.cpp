/*
 * Exercises the budget through its public calls: the accounting of grants, the callback on
 * emptying, refusals, the order of service and the ways a wait can end. Tests that need a blocked
 * holder run it with std::async and use AwaitWaiting to see it queued before the next step, so the
 * order does not hang on thread timing. Budgets meant not to time out get waits of a minute or an
 * hour.
 */
#include "base/memory_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

const MemoryRefusal* RefusalOf(const Error& err) { return err.As<MemoryRefusal>(); }

// Waits until `budget` has `n` holders waiting.
void AwaitWaiting(const MemoryBudget& budget, std::size_t n) {
  // The deadline turns a holder that never queues into a failure instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (budget.Waiting() != n) {
    // ASSERT_LT returns from this helper only, and the calling test runs on.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
}

TEST(MemoryBudgetTest, GrantsCountUntilTheyGo) {
  MemoryBudget budget(100, 1min);
  {
    auto a = budget.Take(Context::Background(), 60);
    ASSERT_TRUE(a);
    EXPECT_EQ(budget.InUse(), 60u);
    // GrowTo returns an Error, so false means success. Growing from 60 to 90 takes only 30 more.
    ASSERT_FALSE(a->GrowTo(Context::Background(), 90));
    EXPECT_EQ(budget.InUse(), 90u);
    MemoryBudget::Grant split = a->Split(40);
    EXPECT_EQ(split.Bytes(), 40u);
    EXPECT_EQ(a->Bytes(), 50u);
    EXPECT_EQ(budget.InUse(), 90u);
    // Assigning an empty grant gives the 40 back at once. The shrink from 50 to 30 returns 20
    // more, which leaves 30 of the 90.
    split = MemoryBudget::Grant();
    a->ShrinkTo(30);
    EXPECT_EQ(budget.InUse(), 30u);
    // The moved-from grant holds nothing, so the 30 bytes are returned once although both grants
    // are destroyed.
    MemoryBudget::Grant moved = std::move(*a);
    EXPECT_EQ(moved.Bytes(), 30u);
    EXPECT_EQ(budget.InUse(), 30u);
  }
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(MemoryBudgetTest, EmptiedIsToldOnceEnoughWasHandedOut) {
  MemoryBudget budget(100, 1min);
  int emptied = 0;
  budget.OnEmptied(50, [&] { ++emptied; });
  // Each grant goes at the end of its round. The first leaves 30 handed out, below 50; the second
  // brings it to 60, which makes the call and restarts the count.
  for (int round = 0; round < 2; ++round) {
    auto a = budget.Take(Context::Background(), 30);
    ASSERT_TRUE(a);
  }
  EXPECT_EQ(emptied, 1);  // 30 was not enough; 30 more was
  auto a = budget.Take(Context::Background(), 40);
  auto b = budget.Take(Context::Background(), 40);
  ASSERT_TRUE(a && b);
  // The 80 handed out already pass the 50, but b still holds 40.
  a->ShrinkTo(0);
  EXPECT_EQ(emptied, 1);  // still held
  b->ShrinkTo(0);
  EXPECT_EQ(emptied, 2);
}

TEST(MemoryBudgetTest, WhatCanNeverFitIsRefusedAtOnce) {
  MemoryBudget budget(100, 1h);
  auto other = budget.Take(Context::Background(), 80);  // busy or not, the answer is the same
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    std::size_t held;
    std::size_t wanted;
  };
  // The last case asks for the largest size_t, where a sum or difference that wrapped could look
  // like a small request.
  for (const Case& c : {Case{"new holder", 0, 101}, Case{"grown holder", 50, 101},
                        Case{"far beyond", 0, static_cast<std::size_t>(-1)}}) {
    SCOPED_TRACE(c.name);
    MemoryBudget::Grant grant;
    if (c.held > 0) {
      // The 80 must go first, or the 50 this case starts from would have to wait.
      other->ShrinkTo(0);
      auto held = budget.Take(Context::Background(), c.held);
      ASSERT_TRUE(held);
      grant = std::move(*held);
    }
    const Error err = c.held > 0 ? grant.GrowTo(Context::Background(), c.wanted)
                                 : budget.Take(Context::Background(), c.wanted).error();
    ASSERT_TRUE(RefusalOf(err));
    EXPECT_TRUE(RefusalOf(err)->never_fits);
    EXPECT_EQ(RefusalOf(err)->wanted, c.wanted);
    EXPECT_EQ(err.Text(), fmt::format("{} bytes of memory are needed, more than the limit of 100 "
                                      "bytes",
                                      c.wanted));
    EXPECT_EQ(grant.Bytes(), c.held);  // what it held, it still holds
  }
  // One refusal for each case; the successful Take of 50 adds none.
  EXPECT_EQ(budget.NeverFit(), 3u);
  EXPECT_EQ(budget.Waiting(), 0u);
}

TEST(MemoryBudgetTest, WaitersAreServedInOrderAndGrowingHoldersFirst) {
  MemoryBudget budget(100, 1min);
  auto first = budget.Take(Context::Background(), 70);
  auto grower = budget.Take(Context::Background(), 20);
  ASSERT_TRUE(first && grower);
  // A new holder of 50 waits; one of 10 behind it waits too, though 10 would fit now.
  auto big = std::async(std::launch::async, [&] { return budget.Take(Context::Background(), 50); });
  AwaitWaiting(budget, 1);
  auto small =
      std::async(std::launch::async, [&] { return budget.Take(Context::Background(), 10); });
  AwaitWaiting(budget, 2);
  // The growing holder goes before both.
  auto grown =
      std::async(std::launch::async, [&] { return grower->GrowTo(Context::Background(), 50); });
  AwaitWaiting(budget, 3);
  // In use falls from 90 to 20, then rises by 30 and 50 to exactly 100, leaving nothing for the
  // small one.
  first->ShrinkTo(0);  // 70 free: the grower's 30 more and the big one's 50
  EXPECT_FALSE(grown.get());
  auto big_grant = big.get();
  ASSERT_TRUE(big_grant);
  EXPECT_EQ(budget.InUse(), 100u);
  // A wait of zero only asks whether the task has finished, and it must still be blocked.
  EXPECT_EQ(small.wait_for(0s), std::future_status::timeout);
  big_grant->ShrinkTo(0);
  EXPECT_TRUE(small.get());
}

// Uses two budgets so that each ending shows alone: the hour's wait can only end by the cancel,
// the 50ms one only by time.
TEST(MemoryBudgetTest, AWaiterGivesWayToItsContextAndToTime) {
  MemoryBudget budget(100, 50ms);
  auto held = budget.Take(Context::Background(), 100);
  ASSERT_TRUE(held);

  auto [ctx, cancel] = WithCancel(Context::Background());
  MemoryBudget patient(100, 1h);
  auto all = patient.Take(Context::Background(), 100);
  auto cancelled = std::async(std::launch::async, [&, ctx = ctx] { return patient.Take(ctx, 1); });
  AwaitWaiting(patient, 1);
  cancel();
  auto refused = cancelled.get();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kCanceled));
  EXPECT_EQ(patient.Waiting(), 0u);

  // Blocks this thread for the whole 50ms, as the background context is not cancelled.
  auto timed_out = budget.Take(Context::Background(), 1);
  ASSERT_FALSE(timed_out);
  ASSERT_TRUE(RefusalOf(timed_out.error()));
  EXPECT_FALSE(RefusalOf(timed_out.error())->never_fits);
  EXPECT_GE(RefusalOf(timed_out.error())->waited, 50ms);
  EXPECT_EQ(budget.WaitedTooLong(), 1u);
  EXPECT_EQ(budget.Waiting(), 0u);
}

TEST(MemoryBudgetTest, AWaiterThatLeavesLetsThoseBehindIt) {
  MemoryBudget budget(100, 1h);
  auto held = budget.Take(Context::Background(), 60);
  ASSERT_TRUE(held);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto blocked = std::async(std::launch::async, [&, ctx = ctx] { return budget.Take(ctx, 50); });
  AwaitWaiting(budget, 1);
  auto behind =
      std::async(std::launch::async, [&] { return budget.Take(Context::Background(), 40); });
  AwaitWaiting(budget, 2);
  // The leaving waiter removes its entry and serves the queue itself; no bytes are released here.
  // The 40 behind it then fill the budget to 60 + 40 = 100.
  cancel();
  EXPECT_FALSE(blocked.get());
  EXPECT_TRUE(behind.get());  // 40 fitted all along; only the order held it
}

}  // namespace
}  // namespace base
