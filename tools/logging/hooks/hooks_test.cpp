#include "tools/logging/hooks/hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/log/entry.h"

namespace tools::logging::hooks {
namespace {

// Writes the message and the number of its call, so that a line made twice tells.
class CountingFormatter : public lib::log::Formatter {
 public:
  [[nodiscard]] base::Result<std::string> Format(lib::log::Entry& entry) const override {
    return entry.Message() + " #" + std::to_string(++calls_);
  }
  int Calls() const { return calls_; }

 private:
  mutable std::atomic<int> calls_ = 0;
};

// Formats the record it is given, and a record derived from it, as a hook may.
class FormattingHook : public lib::log::Hook {
 public:
  std::vector<lib::log::Level> Levels() const override { return lib::log::AllLevels(); }
  base::Error Fire(lib::log::Entry& entry) override {
    auto line = FormatRecord(entry);
    lines.push_back(line ? *line : line.error().Text());
    // What a hook derives from the record is a new record, formatted anew.
    auto copy = entry.WithField("derived", true);
    auto copied_line = FormatRecord(copy);
    lines.push_back(copied_line ? *copied_line : copied_line.error().Text());
    return {};
  }
  std::vector<std::string> lines;
};

TEST(FormatRecordTest, EveryHookOfARecordGetsTheLineMadeOnce) {
  auto logger = std::make_shared<lib::log::Logger>();
  auto formatter = std::make_shared<CountingFormatter>();
  logger->SetFormatter(formatter);
  auto first = std::make_shared<FormattingHook>();
  auto second = std::make_shared<FormattingHook>();
  logger->ReplaceHooks({first, second});

  lib::log::Entry(logger).Info("one");
  lib::log::Entry(logger).Info("two");

  EXPECT_EQ(first->lines, (std::vector<std::string>{"one #1", "one #2", "two #4", "two #5"}));
  EXPECT_EQ(second->lines, (std::vector<std::string>{"one #1", "one #3", "two #4", "two #6"}));
  EXPECT_EQ(formatter->Calls(), 6);
}

}  // namespace
}  // namespace tools::logging::hooks
