/*
 * Exercises the ways a group's context ends: a task's error, the parent's cancellation, Wait, and
 * destruction. Blocked tasks sit in WaitFor with a ten-second limit, so a context that does not
 * end gives a failed expectation rather than a hang.
 */
#include "base/error_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ErrorGroupTest, FirstErrorEndsTheGroupContextAndIsReturned) {
  ErrorGroup group(Context::Background());
  Error first = Error::New("first");
  const Error second = Error::New("second");
  const Context& ctx = group.GroupContext();
  // The second task fails only once the first failure has ended the group context.
  group.Go([&] { return ctx.WaitFor(10s) ? second : Error::New("group context never ended"); });
  group.Go([&] { return first; });

  EXPECT_TRUE(group.Wait().SameAs(first));
  EXPECT_TRUE(ctx.Err().Is(kCanceled));
}

TEST(ErrorGroupTest, ParentCancellationReachesTheGroupContext) {
  auto [parent, cancel] = WithCancel(Context::Background());
  ErrorGroup group(parent);
  std::atomic<bool> saw_end = false;
  group.Go([&, &ctx = group.GroupContext()] {
    saw_end = ctx.WaitFor(10s);
    return Error();
  });
  cancel();
  EXPECT_FALSE(group.Wait());
  EXPECT_TRUE(saw_end);
}

TEST(ErrorGroupTest, WaitJoinsTasksStartedByTasksAndThenEndsTheContext) {
  ErrorGroup group(Context::Background());
  std::atomic<int> ran = 0;
  group.Go([&] {
    group.Go([&] {
      ++ran;
      return Error();
    });
    ++ran;
    return Error();
  });
  group.Go(nullptr);

  EXPECT_FALSE(group.Wait());
  // Both increments are certain here only if Wait also joined the inner thread, which may be added
  // while Wait is already joining. The null task adds nothing.
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(group.GroupContext().Done());
}

TEST(ErrorGroupTest, DestructionEndsTheContextSoBlockedTasksFinish) {
  std::atomic<bool> saw_end = false;
  std::optional<ErrorGroup> group(std::in_place, Context::Background());
  // The context is bound in the capture, on the test's own thread, so the task does not reach
  // through the optional while reset() destroys the group.
  group->Go([&, &ctx = group->GroupContext()] {
    saw_end = ctx.WaitFor(10s);
    return Error();
  });
  group.reset();
  EXPECT_TRUE(saw_end);
}

}  // namespace
}  // namespace base
