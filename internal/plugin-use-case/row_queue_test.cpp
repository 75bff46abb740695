#include "internal/plugin-use-case/row_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace internal::plugin_use_case {
namespace {

TEST(RowQueueTest, RowsArriveInOrderAndTheLastPartialBatchWithTheClose) {
  RowQueue queue;
  const auto ctx = base::Context::Background();
  constexpr int kRows = 1000;
  std::jthread producer([&] {
    // Rows of 1 KiB make batches of 64; the last 40 rows are a partial batch.
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(queue.Send(ctx, Row{i}, 1024));
    queue.Close(ctx);
  });
  for (int i = 0; i < kRows; ++i) {
    auto row = queue.Receive(ctx);
    ASSERT_TRUE(row) << i;
    EXPECT_EQ((*row)[0].as_int64(), i);
  }
  EXPECT_FALSE(queue.Receive(ctx));
}

// Rows come back to the producer once written: each must arrive empty and must not be reused
// while the writer still reads it (ASan and TSan see that).
TEST(RowQueueTest, WrittenRowsComeBackEmptyAndAreReusedOnlyAfterTheWriterMovedOn) {
  RowQueue queue;
  const auto ctx = base::Context::Background();
  constexpr int kRows = 5000;
  int reused = 0;
  std::jthread producer([&] {
    for (int i = 0; i < kRows; ++i) {
      Row row = queue.NewRow();
      ASSERT_TRUE(row.empty());
      if (row.capacity() > 0) ++reused;
      row.assign({boost::json::value(i), boost::json::value("text of row " + std::to_string(i))});
      ASSERT_TRUE(queue.Send(ctx, std::move(row), 512));
    }
    queue.Close(ctx);
  });
  for (int i = 0; i < kRows; ++i) {
    const Row* row = queue.Receive(ctx);
    ASSERT_NE(row, nullptr) << i;
    ASSERT_EQ(row->size(), 2U);
    EXPECT_EQ((*row)[0].as_int64(), i);
    EXPECT_EQ((*row)[1].as_string(), "text of row " + std::to_string(i));
  }
  EXPECT_EQ(queue.Receive(ctx), nullptr);
  producer.join();
  EXPECT_GT(reused, 0);
}

TEST(RowQueueTest, ProducerWaitingForRoomGivesWayToItsContext) {
  RowQueue queue;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread producer([&, &ctx = ctx] {
    while (queue.Send(ctx, Row{1}, RowQueue::kBatchBytes)) {
    }
    queue.Close(ctx);  // the context has ended: the rows still being filled are dropped
  });
  ASSERT_TRUE(queue.Receive(base::Context::Background()));
  cancel();
  producer.join();
  int left = 0;
  while (queue.Receive(base::Context::Background())) ++left;
  EXPECT_LE(left, 2);
}

}  // namespace
}  // namespace internal::plugin_use_case
