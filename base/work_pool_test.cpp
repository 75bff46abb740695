#include "base/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace base {
namespace {

TEST(WorkPoolTest, EveryTaskRunsOnceWhoeverTakesIt) {
  WorkPool pool(3);
  EXPECT_EQ(pool.Threads(), 3u);
  std::vector<std::atomic<int>> runs(200);
  std::vector<PoolTask> tasks;
  for (auto& count : runs) tasks.emplace_back(pool, [&count] { ++count; });
  // Half are waited for (and may run here), half are only tried; the rest run on the pool.
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i % 2 == 0) {
      tasks[i].Wait();
      EXPECT_TRUE(tasks[i].Done());
    } else {
      (void)tasks[i].TryRun();
    }
  }
  for (PoolTask& task : tasks) task.Wait();
  for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
}

TEST(WorkPoolTest, WorkComesBackToItsOwnerWhenNoThreadCanStart) {
  WorkPool pool(4, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(pool.Threads(), 0u);
  int ran = 0;
  PoolTask task(pool, [&] { ++ran; });
  EXPECT_FALSE(task.Done());
  EXPECT_EQ(pool.Queued(), 0u);  // nothing lingers in a queue no thread reads
  task.Wait();
  EXPECT_EQ(ran, 1);
}

TEST(WorkPoolTest, WhatTheWorkThrowsReachesTheOwner) {
  WorkPool pool(1);
  std::promise<void> started;
  std::promise<void> go_on;
  // Held on the pool thread, so that the failing task is sure to be thrown there.
  PoolTask blocker(pool, [&] {
    started.set_value();
    go_on.get_future().wait();
  });
  started.get_future().wait();
  PoolTask here(pool, [] { throw std::runtime_error("here"); });
  EXPECT_THROW(here.Wait(), std::runtime_error);  // run on this thread: the pool's is busy
  go_on.set_value();
  blocker.Wait();

  PoolTask there(pool, [] { throw std::bad_alloc(); });
  while (!there.Done()) std::this_thread::yield();  // ran on the pool thread, which lives on
  EXPECT_THROW(there.Wait(), std::bad_alloc);
  there.Wait();  // thrown once
  PoolTask after(pool, [] {});
  after.Wait();
}

TEST(WorkPoolTest, ResetDropsWorkNotTakenAndWaitsForWorkRunning) {
  WorkPool pool(1);
  std::promise<void> started;
  std::promise<void> go_on;
  std::atomic<bool> finished = false;
  PoolTask running(pool, [&] {
    started.set_value();
    go_on.get_future().wait();
    finished = true;
  });
  started.get_future().wait();
  bool dropped_ran = false;
  {
    PoolTask dropped(pool, [&] { dropped_ran = true; });
  }  // reset before the busy thread could take it
  std::thread release([&] { go_on.set_value(); });
  running.Reset();
  EXPECT_TRUE(finished);
  release.join();
  PoolTask after(pool, [] {});
  after.Wait();  // the thread passed over the dropped work
  EXPECT_FALSE(dropped_ran);
}

}  // namespace
}  // namespace base
