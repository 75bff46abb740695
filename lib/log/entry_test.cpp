#include "lib/log/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "lib/log/line_writer.h"
#include "lib/log/text_formatter.h"

namespace lib::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps what it is given: level and message of each record.
class CollectingHook : public Hook {
 public:
  explicit CollectingHook(base::Error fail = {}) : fail_(std::move(fail)) {}
  std::vector<Level> Levels() const override { return AllLevels(); }
  base::Error Fire(Entry& entry) override {
    std::lock_guard lock(mu_);
    messages.push_back(entry.Message());
    // The message is kept even when fail_ is set, so a test can see that the failing hook did run.
    return fail_;
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mu_);
    return messages;
  }

  std::mutex mu_;
  std::vector<std::string> messages;

 private:
  base::Error fail_;
};

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_->SetFormatter(std::make_shared<TextFormatter>());
    logger_->ReplaceHooks({hook_});
    logger_->SetExitFunc([this](int code) { exit_codes_.push_back(code); });
  }

  std::shared_ptr<Logger> logger_ = std::make_shared<Logger>();
  std::shared_ptr<CollectingHook> hook_ = std::make_shared<CollectingHook>();
  std::vector<int> exit_codes_;
};

TEST_F(EntryTest, LevelThresholdFiltersRecords) {
  struct Case {
    std::uint32_t threshold;
    std::vector<std::string> passed;
  };
  // With threshold 2 only error (2) passes, as warning is 3. Trace is 6, so 7 lets through no more
  // than 6 does.
  const Case cases[] = {
      {0, {}},
      {2, {"error"}},
      {4, {"error", "warning", "info"}},
      {6, {"error", "warning", "info", "debug", "trace"}},
      {7, {"error", "warning", "info", "debug", "trace"}},
  };
  for (const auto& c : cases) {
    hook_->messages.clear();
    logger_->SetLevel(c.threshold);
    Entry entry(logger_);
    entry.Error("error");
    entry.Warning("warning");
    entry.Info("info");
    entry.Debug("debug");
    entry.Trace("trace");
    EXPECT_EQ(hook_->Messages(), c.passed) << c.threshold;
  }
}

TEST_F(EntryTest, MessageForms) {
  Entry entry(logger_);
  // 1 and 2 are both not text, so a space parts them; "b" is text and takes none on either side;
  // the error counts as not text, hence the space before 3.
  entry.Info("a", 1, 2, "b", base::Error::New("e"), 3);
  entry.Infoln("a", 1, "b");
  entry.Infof("x={} y={}", 5, "z");
  entry.Print("p");
  entry.Warn(std::chrono::milliseconds(1500));
  entry.Errorf("failed: {}", base::Wrap(base::Error::New("cause"), "outer"));
  EXPECT_THAT(hook_->Messages(),
              ElementsAre("a1 2be 3", "a 1 b", "x=5 y=z", "p", "1.5s", "failed: outer: cause"));
}

TEST_F(EntryTest, FatalWritesThenExitsEvenBelowThreshold) {
  Entry entry(logger_);
  entry.Fatalf("stop {}", 1);
  EXPECT_THAT(hook_->Messages(), ElementsAre("stop 1"));
  logger_->SetLevel(0);
  // Threshold 0 is below fatal's number 1, so no hook runs, yet the exit function is called: two
  // codes but one message.
  entry.Fatal("quiet");
  EXPECT_THAT(hook_->Messages(), ElementsAre("stop 1"));
  EXPECT_THAT(exit_codes_, ElementsAre(1, 1));
}

TEST_F(EntryTest, PanicWritesThenThrowsTheRecord) {
  Entry entry = Entry(logger_).WithField("k", "v");
  try {
    entry.Panicf("broken {}", "state");
    FAIL() << "no exception";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "broken state");
    EXPECT_EQ(ValueText(e.Record().Data().at("k")), "v");
  }
  EXPECT_THAT(hook_->Messages(), ElementsAre("broken state"));
}

TEST_F(EntryTest, FailingHookStopsLaterHooksAndReportsOnStderr) {
  auto failing = std::make_shared<CollectingHook>(base::Error::New("disk full"));
  auto later = std::make_shared<CollectingHook>();
  // Hooks run in list order, so the failure of the first keeps the record from the second.
  logger_->ReplaceHooks({failing, later});
  ::testing::internal::CaptureStderr();
  Entry(logger_).Info("one");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to fire hook: disk full\n");
  EXPECT_THAT(failing->Messages(), ElementsAre("one"));
  EXPECT_TRUE(later->Messages().empty());
}

TEST_F(EntryTest, DerivedEntriesLeaveTheOriginalAlone) {
  const Entry base = Entry(logger_).WithField("a", 1);
  // WithTime({}) sets the clock's epoch, which still counts as a set time.
  const Entry derived = base.WithField("b", 2).WithError(base::Error::New("x")).WithTime({});
  EXPECT_EQ(base.Data().size(), 1u);
  EXPECT_EQ(derived.Data().size(), 3u);
  EXPECT_FALSE(base.Time());
  EXPECT_TRUE(derived.Time());
  EXPECT_FALSE(base.Context());
  EXPECT_TRUE(base.WithContext(base::Context::Background()).Context());
  EXPECT_THAT(derived.String().value(), HasSubstr(" a=1 b=2 error=x\n"));
}

TEST_F(EntryTest, LineWriterMakesOneRecordPerLine) {
  {
    auto writer = Entry(logger_).WriterLevel(Level::kWarning);
    // "sec" waits for "ond" in the next call; "third" has no line feed and appears only when the
    // writer is destroyed at the end of this block.
    writer->Write("first\nsec");
    writer->Write("ond\nthird");
  }
  EXPECT_THAT(hook_->Messages(), ElementsAre("first", "second", "third"));
}

// Asserts nothing itself: ThreadSanitizer, which scripts/test.sh runs it under, finds the race.
TEST_F(EntryTest, ThreadSanitizerFindsNoRaceWhenHooksAreReplacedWhileOtherThreadsLog) {
  auto next = std::make_shared<CollectingHook>();
  std::atomic<bool> stop = false;
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      while (!stop) Entry(logger_).Info("m");
    });
  }
  while (hook_->Messages().size() < 100) std::this_thread::yield();
  logger_->ReplaceHooks({next});
  while (next->Messages().size() < 100) std::this_thread::yield();
  stop = true;
}

}  // namespace
}  // namespace lib::log
