/*
 * Checks that the timer runs tasks by due time rather than by the order they were scheduled, on a
 * thread other than the caller's, and that destroying it drops what is not yet due.
 */
#include "internal/export-tools/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace internal::export_tools {
namespace {

using namespace std::chrono_literals;

TEST(TimerTest, RunsTasksInTheOrderOfTheirTimesOnItsOwnThread) {
  Timer timer;
  std::mutex mu;
  std::vector<int> order;
  std::promise<std::thread::id> last;
  const auto now = Timer::Clock::now();
  timer.Schedule(now + 60ms, [&] {
    std::lock_guard lock(mu);
    order.push_back(2);
    last.set_value(std::this_thread::get_id());
  });
  // Scheduled later but due earlier: the timer wakes for it.
  timer.Schedule(now + 20ms, [&] {
    std::lock_guard lock(mu);
    order.push_back(1);
  });
  auto ran_on = last.get_future();
  // The long wait only bounds a timer that fails to fire; a working one ends it after about 60 ms.
  ASSERT_EQ(ran_on.wait_for(30s), std::future_status::ready);
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(TimerTest, PendingTasksAreDroppedOnDestruction) {
  std::atomic<int> ran = 0;
  {
    Timer timer;
    // Due in an hour, so the test would hang here if destruction waited for pending tasks.
    timer.Schedule(Timer::Clock::now() + 1h, [&] { ran += 10; });
  }
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace internal::export_tools
