#include "tools/logging/formatters/formatters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/log/entry.h"
#include "lib/trace/tracer.h"
#include "tools/authentication/authentication.h"

namespace tools::logging::formatters {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The innermost formatter of a chain under test: shows the fields it was given.
class FieldsFormatter : public lib::log::Formatter {
 public:
  [[nodiscard]] base::Result<std::string> Format(lib::log::Entry& entry) const override {
    std::string out;
    for (const auto& [key, value] : entry.Data())
      out += key + "=" + lib::log::ValueText(value) + " ";
    return out;
  }
};

class FailingFormatter : public lib::log::Formatter {
 public:
  [[nodiscard]] base::Result<std::string> Format(lib::log::Entry&) const override {
    return base::Fail(base::Error::New("boom"));
  }
};

// Built from the inside out, so the user layer, being outermost, runs first.
std::shared_ptr<const lib::log::Formatter> Chain(std::shared_ptr<const lib::log::Formatter> inner) {
  return std::make_shared<WithUserId>(
      std::make_shared<WithTraceId>(std::make_shared<WithDatetime>(std::move(inner))));
}

lib::log::Entry NewEntry() { return lib::log::Entry(std::make_shared<lib::log::Logger>()); }

TEST(FormattersTest, TraceIdIsZerosWithoutSpanAndTheSpansOtherwise) {
  const auto chain = Chain(std::make_shared<FieldsFormatter>());
  lib::log::Entry no_context = NewEntry();
  // Covers a record with no context at all: the field must still appear, as 32 zeros.
  EXPECT_THAT(chain->Format(no_context).value(),
              HasSubstr("traceId=00000000000000000000000000000000 "));

  auto [ctx, span] = lib::trace::Tracer("test").Start(base::Context::Background(), "op");
  lib::log::Entry with_span = NewEntry().WithContext(ctx);
  EXPECT_THAT(chain->Format(with_span).value(),
              HasSubstr("traceId=" + span->span_context().trace_id().Hex() + " "));
}

TEST(FormattersTest, UserIdOnlyWhenTheContextHasAUser) {
  const auto chain = Chain(std::make_shared<FieldsFormatter>());
  lib::log::Entry anonymous = NewEntry().WithContext(base::Context::Background());
  EXPECT_THAT(chain->Format(anonymous).value(), Not(HasSubstr("userId")));

  lib::log::Entry user = NewEntry().WithContext(
      base::WithValue(base::Context::Background(), authentication::kAuthenticationInfo,
                      types::AuthenticationInfo{.Id = 42, .Username = "u"}));
  EXPECT_THAT(chain->Format(user).value(), HasSubstr("userId=42 "));
}

TEST(FormattersTest, DatetimeIsSetOnceAndKept) {
  const auto chain = Chain(std::make_shared<FieldsFormatter>());
  // A value the present clock cannot give, so finding 5 proves that the preset was kept.
  lib::log::Entry preset = NewEntry().WithField("Datetime", std::int64_t{5});
  EXPECT_THAT(chain->Format(preset).value(), HasSubstr("Datetime=5 "));

  lib::log::Entry record = NewEntry();
  const std::string first = chain->Format(record).value();
  // Formatting adds the fields to `record` itself, so the second pass finds Datetime there and
  // must print the same text even if the clock has moved on.
  const std::string second = chain->Format(record).value();  // a second destination
  EXPECT_EQ(first, second);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // std::get throws unless the field holds a 64-bit integer, so this line checks the stored type
  // as well.
  const auto datetime = std::get<std::int64_t>(record.Data().at("Datetime").variant());
  EXPECT_LE(datetime, millis);
  EXPECT_GT(datetime, millis - 60'000);
}

TEST(FormattersTest, FailuresAreWrappedByEveryLayer) {
  lib::log::Entry record = NewEntry();
  // The innermost layer wraps "boom" first, so its prefix stands nearest to it and the outermost
  // layer's prefix leads the text.
  EXPECT_EQ(Chain(std::make_shared<FailingFormatter>())->Format(record).error().Text(),
            "tools formatters WithUserId Format Format failed: "
            "tools formatters WithTraceId Format Format failed: "
            "tools formatters WithDatetime Format Format failed: boom");
}

}  // namespace
}  // namespace tools::logging::formatters
