/*
 * Checks the formatter's exact output for entries that have passed through a real logger. Record
 * logs once and returns the entry a hook captured; Line formats it with a fixed time, so whole
 * lines can be compared. The last test uses the default time instead and checks just its shape.
 */
#include "lib/log/text_formatter.h"

#include <gtest/gtest.h>

#include "lib/log/entry.h"

namespace lib::log {
namespace {

Entry Record(Fields fields, Level level, std::string message) {
  Entry entry = Entry(std::make_shared<Logger>()).WithFields(fields);
  // A record as emitting makes it: time, level and message set on a private copy.
  struct Capture : Hook {
    std::vector<Level> Levels() const override { return AllLevels(); }
    base::Error Fire(Entry& e) override {
      captured = e;
      return {};
    }
    // Stays empty until Fire runs, so Record depends on Log calling the hook before it returns.
    std::optional<Entry> captured;
  };
  auto capture = std::make_shared<Capture>();
  entry.GetLogger()->SetLevel(6);
  entry.GetLogger()->ReplaceHooks({capture});
  entry.Log(level, message);
  entry.GetLogger()->ReplaceHooks({});  // the hook holds the record, which holds the logger
  return *capture->captured;
}

std::string Line(Fields fields, Level level, std::string message) {
  TextFormatter formatter(
      {.format_time = [](std::chrono::system_clock::time_point) { return "2025-03-04 10:11:12"; }});
  Entry record = Record(std::move(fields), level, std::move(message));
  return formatter.Format(record).value();
}

// "Datetime" comes before "instanceID" because capitals sort before small letters.
TEST(TextFormatterTest, FixedKeysThenSortedFields) {
  EXPECT_EQ(
      Line({{"serviceName", "file-json"},
            {"Datetime", std::int64_t{1741083072345}},
            {"instanceID", "0"},
            {"traceId", "0af7651916cd43dd8448eb211c80319c"},
            {"serviceVersion", "2.7.1"}},
           Level::kInfo, "plugin-service registry success"),
      "time=\"2025-03-04 10:11:12\" logLevel=info message=\"plugin-service registry success\" "
      "Datetime=1741083072345 instanceID=0 serviceName=file-json serviceVersion=2.7.1 "
      "traceId=0af7651916cd43dd8448eb211c80319c\n");
}

TEST(TextFormatterTest, EmptyMessageAndEmptyValues) {
  EXPECT_EQ(Line({{"a", ""}, {"b", "x y"}}, Level::kWarning, ""),
            "time=\"2025-03-04 10:11:12\" logLevel=warning a= b=\"x y\"\n");
}

// "error" is not a fixed key, so it keeps its name and sorts ahead of the three renamed fields.
TEST(TextFormatterTest, ClashingFieldsArePrefixedAndSortedAsRenamed) {
  EXPECT_EQ(
      Line({{"message", "m"},
            {"time", "t"},
            {"logLevel", "l"},
            {"error", base::Error::New("boom")},
            {"z", 1.5}},
           Level::kError, "hello"),
      "time=\"2025-03-04 10:11:12\" logLevel=error message=hello error=boom fields.logLevel=l "
      "fields.message=m fields.time=t z=1.5\n");
}

TEST(TextFormatterTest, DefaultTimeIsLocalDateAndClock) {
  TextFormatter formatter;
  Entry record = Record({}, Level::kInfo, "x");
  const std::string line = formatter.Format(record).value();
  ASSERT_EQ(line.rfind("time=\"", 0), 0u);
  // The opening time=" takes positions 0 to 5, so the 19 characters fill 6 to 24 and the closing
  // quote is at 25. The date's 10 characters end at 15, which puts the space at 16.
  EXPECT_EQ(line.find('"', 6), 25u) << line;  // "YYYY-MM-DD hh:mm:ss" is 19 characters
  EXPECT_EQ(line[16], ' ');
}

}  // namespace
}  // namespace lib::log
