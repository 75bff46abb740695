#include "base/task.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

// Suspends the coroutine that awaits it; the test resumes it later, from wherever it likes.
struct Gate {
  std::coroutine_handle<> waiting;

  auto Pass() {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) noexcept { gate.waiting = handle; }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }
};

Task<int> Leaf(Gate& gate, int value) {
  co_await gate.Pass();
  if (value < 0) throw std::runtime_error("negative");
  co_return value * 2;
}

Task<std::string> Outer(Gate& gate, std::vector<int> values) {
  std::string out;
  for (int value : values) out += std::to_string(co_await Leaf(gate, value)) + " ";
  co_return out;
}

TEST(TaskTest, NestedTasksGoOnWhereverTheyAreResumed) {
  Gate gate;
  Task<std::string> outer = Outer(gate, {1, 2, 3});
  outer.Handle().resume();  // runs to the first gate
  int resumes = 0;
  while (!outer.Done()) {
    ASSERT_TRUE(gate.waiting);
    // Each leg runs on a thread of its own, as a walk resumed by the pool does.
    std::thread([waiting = std::exchange(gate.waiting, nullptr)] { waiting.resume(); }).join();
    ++resumes;
  }
  EXPECT_EQ(resumes, 3);
  EXPECT_EQ(outer.Take(), "2 4 6 ");
}

TEST(TaskTest, WhatACoroutineThrowsIsThrownWhereItsValueIsTaken) {
  Gate gate;
  Task<std::string> outer = Outer(gate, {1, -1, 3});
  outer.Handle().resume();
  while (!outer.Done()) std::exchange(gate.waiting, nullptr).resume();
  EXPECT_THROW(outer.Take(), std::runtime_error);
}

TEST(TaskTest, ATaskDestroyedWhileSuspendedFreesItsFrames) {
  Gate gate;
  {
    Task<std::string> outer = Outer(gate, {1});
    outer.Handle().resume();
    ASSERT_FALSE(outer.Done());
  }  // the sanitizers would see a leaked frame
  SUCCEED();
}

}  // namespace
}  // namespace base
