/*
 * Exercises `Channel<int>` from a single thread, then across two threads, then under contention.
 * Contexts decide how long a call may wait: `Background()` never ends, so only the channel can
 * release the call, while cancelled or timed contexts make it give up. Tests of a blocked call
 * first wait until the other thread is seen blocked, then act on it. Helper threads are
 * `std::jthread`s declared after the channel they use, so they are joined before it is destroyed.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "base/testing/blocked.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, DeliversInOrderUpToCapacity) {
  Channel<int> ch(3);
  const Context ctx = Context::Background();
  EXPECT_TRUE(ch.Send(ctx, 1));
  EXPECT_TRUE(ch.Send(ctx, 2));
  EXPECT_TRUE(ch.TrySend(3));
  EXPECT_FALSE(ch.TrySend(4));  // full
  EXPECT_EQ(ch.Receive(ctx), 1);
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_EQ(ch.Receive(ctx), 3);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);  // empty: no wait
}

// The context cannot end here, so the final `nullopt` can come only from the closed and drained
// channel.
TEST(ChannelTest, CloseDrainsThenEnds) {
  Channel<int> ch(2);
  const Context ctx = Context::Background();
  ASSERT_TRUE(ch.Send(ctx, 7));
  ch.Close();
  EXPECT_FALSE(ch.Send(ctx, 8));
  EXPECT_EQ(ch.Receive(ctx), 7);
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
}

TEST(ChannelTest, CloseWakesABlockedReceiver) {
  Channel<int> ch(1);
  // Taken before the helper starts: inside the lambda the same call would name the helper, not the
  // thread that receives.
  const pid_t receiver = testing::CurrentThreadId();
  std::jthread closer([&] {
    // Closing only after the receiver blocks tests the wake-up; an earlier `Close` could let
    // `Receive` return without ever waiting.
    EXPECT_TRUE(testing::WaitUntilBlocked(receiver)) << "the receiver never waited";
    ch.Close();
  });
  EXPECT_EQ(ch.Receive(Context::Background()), std::nullopt);
}

TEST(ChannelTest, BlockedReceiveGivesWayToCancellation) {
  Channel<int> ch(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  const pid_t receiver = testing::CurrentThreadId();
  std::jthread canceller([cancel = cancel, receiver] {
    EXPECT_TRUE(testing::WaitUntilBlocked(receiver)) << "the receiver never waited";
    cancel();
  });
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
}

TEST(ChannelTest, BlockedSendGivesWayToDeadline) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(Context::Background(), 1));
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_FALSE(ch.Send(ctx, 2));
  // Needs a fresh context, because `ctx` has ended by now and would refuse even a ready value.
  EXPECT_EQ(ch.Receive(Context::Background()), 1);
  auto [short_ctx, short_cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_EQ(ch.Receive(short_ctx), std::nullopt);  // the refused value never arrives
}

TEST(ChannelTest, EndedContextWinsOverReadyValue) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(Context::Background(), 1));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
  EXPECT_FALSE(ch.Send(ctx, 2));
}

TEST(ChannelTest, UnbufferedSendWaitsForReceiver) {
  Channel<int> ch(0);
  std::atomic<bool> sent = false;
  std::atomic<pid_t> sender_id = 0;
  std::jthread sender([&] {
    sender_id = testing::CurrentThreadId();
    EXPECT_TRUE(ch.Send(Context::Background(), 5));
    sent = true;
  });
  while (sender_id == 0) std::this_thread::yield();
  ASSERT_TRUE(testing::WaitUntilBlocked(sender_id)) << "the sender never waited";
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Receive(Context::Background()), 5);
  // `Receive` may return before the sender has run `sent = true`, so the flag is read only after
  // the join.
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(ChannelTest, UnbufferedSendWithdrawnWhenNoReceiverCame) {
  Channel<int> ch(0);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_FALSE(ch.Send(ctx, 1));
  // The withdrawn value must not be delivered later.
  EXPECT_FALSE(ch.TrySend(2));
  auto [short_ctx, short_cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_EQ(ch.Receive(short_ctx), std::nullopt);
}

TEST(ChannelTest, ManyProducersAndConsumersLoseNothing) {
  Channel<int> ch(4);
  const Context ctx = Context::Background();
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  std::atomic<long> sum = 0;
  std::atomic<int> count = 0;
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < 3; ++c) {
      consumers.emplace_back([&] {
        while (auto v = ch.Receive(ctx)) {
          sum += *v;
          ++count;
        }
      });
    }
    {
      // The inner block joins the producers, then `Close` lets the consumers drain the queue and
      // leave their loops, and the outer block joins them. Closing earlier would refuse sends; not
      // closing would leave the consumers waiting forever.
      std::vector<std::jthread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
          // A failed `ASSERT_TRUE` returns from this lambda only, ending one producer while the
          // others go on.
          for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.Send(ctx, p * kPerProducer + i));
        });
      }
    }
    ch.Close();
  }
  constexpr long kTotal = kProducers * kPerProducer;
  EXPECT_EQ(count, kTotal);
  // Producers send 0 to 7999 once each (the last is 3 * 2000 + 1999), so the sum is 8000 * 7999 /
  // 2 = 31996000.
  EXPECT_EQ(sum, kTotal * (kTotal - 1) / 2);
}

// Unbuffered senders that give up after a moment, senders that never wait and impatient receivers,
// all at once: a value is received exactly when its sender was told it went out. (A sender that
// gave up once took back another sender's value instead of its own.)
TEST(ChannelTest, UnbufferedHandOverKeepsEverySendersWordUnderContention) {
  Channel<int> ch(0);
  constexpr int kPerSender = 300;
  std::mutex mu;
  std::multiset<int> delivered;
  std::multiset<int> received;
  const auto record = [&mu](std::multiset<int>& set, int value) {
    std::lock_guard lock(mu);
    set.insert(value);
  };
  std::atomic<int> senders_left = 4;
  {
    std::vector<std::jthread> threads;
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&] {
        while (senders_left > 0) {
          // The short timeout brings each receiver back to check `senders_left`; with no limit it
          // could wait forever after the last sender finished.
          auto [ctx, cancel] = WithTimeout(Context::Background(), 200us);
          if (auto v = ch.Receive(ctx)) record(received, *v);
        }
      });
    }
    for (int s = 0; s < 4; ++s) {
      threads.emplace_back([&, s] {
        for (int i = 0; i < kPerSender; ++i) {
          // Unique across senders (sender 2 uses 600 to 899), so a lost, repeated or swapped value
          // makes the two multisets differ.
          const int value = s * kPerSender + i;
          bool sent = false;
          if (s % 2 == 0) {
            auto [ctx, cancel] = WithTimeout(Context::Background(), 100us);
            sent = ch.Send(ctx, value);
          } else {
            sent = ch.TrySend(value);
          }
          if (sent) record(delivered, value);
        }
        // Comes after this sender's last attempt, so receivers keep running while any sender may
        // still need one.
        --senders_left;
      });
    }
  }
  // A value that a waiting receiver then gave up on is still queued: take what is left.
  for (;;) {
    // Each round gets a new 10ms limit, and the first round that yields nothing ends the drain.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
    auto v = ch.Receive(ctx);
    if (!v) break;
    record(received, *v);
  }
  EXPECT_EQ(received, delivered);
  // Two empty sets would also compare equal, so at least one hand-over must have succeeded.
  EXPECT_FALSE(delivered.empty());
}

}  // namespace
}  // namespace base
