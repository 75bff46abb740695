#include "tools/backoff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/testing/blocked.h"
#include "lib/log/testing/recording_logger.h"

namespace tools {
namespace {

using namespace std::chrono_literals;

TEST(BackoffTest, DelaysFollowTheSigmoidForBothMaxima) {
  struct Row {
    // Waits are numbered from 1, and both ends of the range are included.
    int first_wait;
    int last_wait;
    int max15;
    int max5;
  };
  // Wait 16 follows 15 others, the midpoint: 15 / 2 + 1 = 8.5 gives 8, and 5 / 2 + 1 = 3.5 gives
  // 3. The maximum plus one is reached only from wait 90, where e^-37 is too small to change 1 in
  // a double.
  const Row kTable[] = {{1, 10, 1, 1},   {11, 12, 2, 1},  {13, 13, 3, 1},  {14, 14, 5, 2},
                        {15, 15, 6, 2},  {16, 16, 8, 3},  {17, 17, 10, 4}, {18, 18, 11, 4},
                        {19, 19, 13, 5}, {20, 21, 14, 5}, {22, 89, 15, 5}, {90, 200, 16, 6}};
  for (const Row& row : kTable) {
    for (int wait = row.first_wait; wait <= row.last_wait; ++wait) {
      const double attempts = wait - 1;  // waits done before this one
      EXPECT_EQ(BackoffDelay(attempts, 15).count(), row.max15) << "wait " << wait;
      EXPECT_EQ(BackoffDelay(attempts, 5).count(), row.max5) << "wait " << wait;
    }
  }
}

using Recording = lib::log::testing::RecordingLogger<Logger>;

TEST(BackoffTest, EndedContextEndsTheWaitAtOnceWithItsError) {
  auto logger = std::make_shared<Recording>();
  auto backoff = NewBackoff(15s, {BackoffWithLogger(logger)});
  auto [ended, cancel_now] = base::WithCancel(base::Context::Background());
  cancel_now();
  // 25 waits asked for under an ended context: each returns at once, and the delays have grown.
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(backoff->BackoffRetry(ended).Text(),
              "tools sigmoidBackoff BackoffRetry Done failed: context canceled");
  }
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  const auto started = std::chrono::steady_clock::now();
  const pid_t waiter = base::testing::CurrentThreadId();
  std::jthread canceller([cancel = cancel, waiter] {
    EXPECT_TRUE(base::testing::WaitUntilBlocked(waiter)) << "the back-off never waited";
    cancel();
  });
  const base::Error err = backoff->BackoffRetry(ctx);  // a 15-second wait
  EXPECT_TRUE(err.Is(base::kCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  backoff.reset();  // joins the last announcement
  ASSERT_EQ(logger->Texts().size(), 26u);
  EXPECT_EQ(logger->Texts().front(), "Retrying in 1s\n");
  EXPECT_EQ(logger->Texts().back(), "Retrying in 15s\n");
}

TEST(BackoffTest, FirstWaitIsOneSecondAndAnnouncedUnlessThereIsNoLogger) {
  auto logger = std::make_shared<Recording>();
  auto announced = NewBackoff(5s, {BackoffWithLogger(logger)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(announced->BackoffRetry(base::Context::Background()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  announced.reset();
  EXPECT_EQ(logger->Texts(), std::vector<std::string>{"Retrying in 1s\n"});

  auto silent = NewBackoff(5s, {BackoffWithLogger(logger), BackoffWithLogger(nullptr)});
  EXPECT_FALSE(silent->BackoffRetry(base::Context::Background()));
  silent.reset();
  EXPECT_EQ(logger->Texts().size(), 1u);
}

}  // namespace
}  // namespace tools
