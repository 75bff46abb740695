/*
 * Runs RabbitmqHook against a publisher whose gate the test opens, which makes a broker outage
 * repeatable without a broker. The hook's own task calls PublishBatch and waits at the gate, while
 * the test thread logs, cancels contexts or calls Stop. WaitForAttempts tells the test that the
 * task has taken a record off the queue and is inside a publish; WaitForShipped tells it that
 * records went through. The tests cover order, a full queue, and both outcomes of Stop.
 */
#include "tools/logging/hooks/rabbitmq_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lib/log/entry.h"
#include "lib/log/text_formatter.h"
#include "tools/logging/hooks/suppression.h"

namespace tools::logging::hooks {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A log publisher whose publishes wait at a gate the test opens, the way publishes wait while
// the broker is away; a publish gives up when its context ends.
class GatedPublisher : public remote::logs_producer::LogsPublisher {
 public:
  GatedPublisher() : LogsPublisher(nullptr) {}

  lib::amqp::PublishedBatch PublishBatch(const base::Context& ctx, const std::string& key, bool,
                                         bool,
                                         std::vector<lib::amqp::Publishing> messages) override {
    std::unique_lock lock(mu_);
    ++attempts_;
    changed_.notify_all();
    // Without this callback the wait below would sleep on when the context ends, since only Open
    // and further publishes notify otherwise. Taking the mutex first keeps the notification from
    // falling between the waiter's check of its condition and its going to sleep.
    base::Subscription wake = ctx.OnDone([this] {
      std::lock_guard relock(mu_);
      changed_.notify_all();
    });
    changed_.wait(lock, [&] { return open_ || ctx.Done(); });
    // The wait ended with the gate still shut, so the context is done. Nothing counts as
    // published, and the hook has to account for the whole batch.
    if (!open_) return {.published = 0, .error = ctx.Err()};
    for (const lib::amqp::Publishing& message : messages) {
      shipped_.push_back(key + " " + message.Body);
    }
    // Once one publish arrives without the mark this stays false, so a later marked publish cannot
    // hide it.
    suppressed_ = suppressed_ && ShippingDisabled(ctx);
    changed_.notify_all();
    return {.published = messages.size(), .error = {}};
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    return {};
  }

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitForAttempts(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return attempts_ >= n; });
  }
  // Returns a copy taken under the lock, which may hold more than n records if a batch went past
  // that number.
  std::vector<std::string> WaitForShipped(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return shipped_.size() >= n; });
    return shipped_;
  }
  bool PublishedWithShippingDisabled() const { return suppressed_; }
  bool Closed() const { return closed_; }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int attempts_ = 0;
  std::vector<std::string> shipped_;
  bool suppressed_ = true;
  bool closed_ = false;
};

class RabbitmqHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_->SetFormatter(std::make_shared<lib::log::TextFormatter>());
    // Lets info, warning and error records through to the hook.
    logger_->SetLevel(6);
  }

  // A logger whose only destination is `hook`, like the system logger's last hook.
  lib::log::Entry LoggerWith(const std::shared_ptr<RabbitmqHook>& hook) {
    logger_->ReplaceHooks({hook});
    return lib::log::Entry(logger_);
  }
  static std::string Key(const std::string& body) { return "logstash.file-json.system " + body; }

  std::shared_ptr<lib::log::Logger> logger_ = std::make_shared<lib::log::Logger>();
  std::shared_ptr<GatedPublisher> publisher_ = std::make_shared<GatedPublisher>();
};

TEST_F(RabbitmqHookTest, LoggingGoesOnWhileThePublisherWaitsAndRecordsGoOutInOrder) {
  auto hook = std::make_shared<RabbitmqHook>(publisher_, "logstash.file-json.system");
  lib::log::Entry log = LoggerWith(hook);
  // A context that has already ended stands for a request that finished before its record was
  // logged.
  const auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();

  log.Info("first");  // its publish waits at the gate
  publisher_->WaitForAttempts(1);
  // The first publish has begun, so this record cannot join its batch and has to wait in the
  // queue.
  log.Warn("second");
  // Logged after its request ended: shipped all the same.
  log.WithContext(ended).Error("third");
  log.WithContext(WithShippingDisabled(base::Context::Background())).Info("not shipped");
  publisher_->Open();

  const auto shipped = publisher_->WaitForShipped(3);
  // The record with the disabling mark was logged before the gate opened, so a size of 3 shows
  // that it was not queued between the others.
  ASSERT_EQ(shipped.size(), 3u);
  EXPECT_THAT(shipped[0], HasSubstr("logLevel=info message=first\n"));
  EXPECT_THAT(shipped[1], HasSubstr("logLevel=warning message=second\n"));
  EXPECT_THAT(shipped[2], HasSubstr("logLevel=error message=third\n"));
  // rfind with position 0 can match only at the start, so this checks that the routing key and
  // then the line's time field come first.
  EXPECT_EQ(shipped[0].rfind(Key("time="), 0), 0u) << shipped[0];
  EXPECT_TRUE(publisher_->PublishedWithShippingDisabled());
  EXPECT_EQ(hook->Stop(std::chrono::seconds(5)), 0u);
  EXPECT_TRUE(publisher_->Closed());
}

TEST_F(RabbitmqHookTest, AFullQueueWaitsForRoomOrForTheRecordsContext) {
  // With a capacity of 1, one record in the publisher and one in the queue leave no room for a
  // third.
  auto hook = std::make_shared<RabbitmqHook>(publisher_, "key", 1);
  lib::log::Entry log = LoggerWith(hook);
  log.Info("in flight");
  publisher_->WaitForAttempts(1);
  log.Info("queued");  // fills the queue of one

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread canceller([&cancel] { cancel(); });
  lib::log::Entry with_ctx = log.WithContext(ctx);
  // Fire is called directly to get at its error. The gate is shut, so the queue stays full and the
  // cancelled context is the only way out, whether it ends before or during the wait.
  base::Error err = hook->Fire(with_ctx);
  canceller.join();
  EXPECT_EQ(err.Text(), "logs RabbitmqHook Fire Publish failed: context canceled");

  // Without a context of its own a record waits until there is room.
  std::thread opener([this] { publisher_->Open(); });
  lib::log::Entry waiting = log.WithField("n", 3);
  // Opening the gate ends the first publish; the task then takes the queued record, and that makes
  // the room this call waits for. An error that converts to false means success.
  EXPECT_FALSE(hook->Fire(waiting));
  opener.join();
  EXPECT_EQ(publisher_->WaitForShipped(3).size(), 3u);
}

TEST_F(RabbitmqHookTest, StopGivesQueuedRecordsTheirTimeThenCountsWhatIsLeft) {
  auto hook = std::make_shared<RabbitmqHook>(publisher_, "key");
  lib::log::Entry log = LoggerWith(hook);
  for (int i = 0; i < 5; ++i) log.Infof("record {}", i);
  publisher_->WaitForAttempts(1);

  ::testing::internal::CaptureStderr();
  // The gate stays shut, so the 50 ms run out and Stop cancels the publish. The split between
  // batch and queue does not matter: with 2 records in the batch and 3 queued, the count is 2 - 0
  // + 3 = 5.
  EXPECT_EQ(hook->Stop(std::chrono::milliseconds(50)), 5u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "5 log records were not shipped to RabbitMQ\n");
  EXPECT_TRUE(publisher_->Closed());

  lib::log::Entry late = log.WithField("late", true);
  // The queue is closed and the record has no context that could have ended, so Fire reports the
  // stop as the cause.
  EXPECT_EQ(hook->Fire(late).Text(),
            "logs RabbitmqHook Fire Publish failed: log shipping has stopped");
  // The task was joined by the first Stop, so this returns 0 at once instead of repeating the
  // count of 5.
  EXPECT_EQ(hook->Stop(std::chrono::seconds(1)), 0u);
}

TEST_F(RabbitmqHookTest, StopWaitsForTheQueueToDrain) {
  auto hook = std::make_shared<RabbitmqHook>(publisher_, "key");
  lib::log::Entry log = LoggerWith(hook);
  log.Info("one");
  log.Info("two");
  std::thread opener([this] {
    publisher_->WaitForAttempts(1);
    publisher_->Open();
  });
  // The 30 seconds are only an upper limit: Stop returns as soon as the task has drained the
  // closed queue.
  EXPECT_EQ(hook->Stop(std::chrono::seconds(30)), 0u);
  opener.join();
  EXPECT_THAT(publisher_->WaitForShipped(2),
              ElementsAre(HasSubstr("message=one"), HasSubstr("message=two")));
}

}  // namespace
}  // namespace tools::logging::hooks
