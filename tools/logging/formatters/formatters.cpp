#include "tools/logging/formatters/formatters.h"

#include <chrono>

#include "lib/log/entry.h"
#include "lib/trace/span.h"
#include "tools/authentication/authentication.h"

namespace tools::logging::formatters {
namespace {

[[nodiscard]] base::Result<std::string> Next(const lib::log::Formatter& next,
                                             lib::log::Entry& entry, std::string_view failure) {
  auto bytes = next.Format(entry);
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), failure));
  return bytes;
}

}  // namespace

WithDatetime::WithDatetime(std::shared_ptr<const lib::log::Formatter> next)
    : Formatter(std::move(next)) {}

base::Result<std::string> WithDatetime::Format(lib::log::Entry& entry) const {
  if (!entry.Data().contains("Datetime")) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    entry.Data().emplace("Datetime",
                         std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  return Next(*Formatter, entry, "tools formatters WithDatetime Format Format failed");
}

WithTraceId::WithTraceId(std::shared_ptr<const lib::log::Formatter> next)
    : Formatter(std::move(next)) {}

base::Result<std::string> WithTraceId::Format(lib::log::Entry& entry) const {
  // A record without a context is looked up in the background context, which holds no span, so the
  // field is still written, as zeros.
  const auto span =
      lib::trace::SpanFromContext(entry.Context().value_or(base::Context::Background()));
  // Replaces a field of the same name, unlike Datetime, so the id follows the record's context.
  entry.Data().insert_or_assign("traceId", span->span_context().trace_id().Hex());
  return Next(*Formatter, entry, "tools formatters WithTraceId Format Format failed");
}

WithUserId::WithUserId(std::shared_ptr<const lib::log::Formatter> next)
    : Formatter(std::move(next)) {}

base::Result<std::string> WithUserId::Format(lib::log::Entry& entry) const {
  if (entry.Context()) {
    // Without a user nothing is written or removed, so a userId already in the record stays.
    if (const auto* user = authentication::MustGetAuthenticatedInfo(*entry.Context())) {
      entry.Data().insert_or_assign("userId", user->Id);
    }
  }
  return Next(*Formatter, entry, "tools formatters WithUserId Format Format failed");
}

}  // namespace tools::logging::formatters
