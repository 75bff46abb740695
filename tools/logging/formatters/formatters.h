#pragma once

#include <memory>

#include "lib/log/logger.h"

namespace tools::logging::formatters {

// Each wrapper adds one field to the record, then hands it to the next formatter, `Formatter`.
// The system logger's chain, outermost first: WithUserId, WithTraceId, WithDatetime, text.

// "Datetime": milliseconds since 1970 (UTC) when the record is first formatted. A record that
// already has the field keeps it, so every destination of one record shows the same value.
class WithDatetime : public lib::log::Formatter {
 public:
  explicit WithDatetime(std::shared_ptr<const lib::log::Formatter> next);
  [[nodiscard]] base::Result<std::string> Format(lib::log::Entry& entry) const override;

  std::shared_ptr<const lib::log::Formatter> Formatter;
};

// "traceId": the trace id of the span in the record's request context as 32 lower-case hex
// digits; all zeros without a span or without a context.
class WithTraceId : public lib::log::Formatter {
 public:
  explicit WithTraceId(std::shared_ptr<const lib::log::Formatter> next);
  [[nodiscard]] base::Result<std::string> Format(lib::log::Entry& entry) const override;

  std::shared_ptr<const lib::log::Formatter> Formatter;
};

// "userId": the id of the authenticated user in the record's request context, when there is one.
class WithUserId : public lib::log::Formatter {
 public:
  explicit WithUserId(std::shared_ptr<const lib::log::Formatter> next);
  [[nodiscard]] base::Result<std::string> Format(lib::log::Entry& entry) const override;

  std::shared_ptr<const lib::log::Formatter> Formatter;
};

}  // namespace tools::logging::formatters
