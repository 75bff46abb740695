/*
 * Builds derived log entries by changing a copy, and turns an entry into a record when it is
 * emitted. Emit stamps time, level and message on its own copy, passes that to the logger's hooks,
 * and only then exits or throws for the two most severe levels.
 */
#include "lib/log/entry.h"

#include "lib/log/line_writer.h"

namespace lib::log {

Entry Entry::WithField(std::string_view key, Value value) const {
  Entry copy = *this;
  copy.data_.insert_or_assign(std::string(key), std::move(value));
  return copy;
}

Entry Entry::WithFields(const Fields& fields) const {
  Entry copy = *this;
  for (const auto& [key, value] : fields) copy.data_.insert_or_assign(key, value);
  return copy;
}

Entry Entry::WithError(base::Error error) const { return WithField("error", std::move(error)); }

Entry Entry::WithContext(base::Context ctx) const {
  Entry copy = *this;
  copy.context_ = std::move(ctx);
  return copy;
}

Entry Entry::WithTime(Clock::time_point time) const {
  Entry copy = *this;
  copy.time_ = time;
  return copy;
}

base::Result<std::string> Entry::String() const {
  const auto formatter = logger_->GetFormatter();
  if (!formatter) return base::Fail(base::Error::New("lib log Entry String: no formatter"));
  // Format takes a mutable entry and may add fields, so it gets a copy.
  Entry copy = *this;
  return formatter->Format(copy);
}

std::shared_ptr<LineWriter> Entry::Writer() const { return WriterLevel(Level::kInfo); }

std::shared_ptr<LineWriter> Entry::WriterLevel(Level level) const {
  return std::make_shared<LineWriter>(*this, level);
}

void Entry::Emit(Level level, std::string message) const {
  Entry record = *this;
  // A time fixed by WithTime wins over the clock.
  if (!record.time_) record.time_ = Clock::now();
  record.level_ = level;
  record.message_ = std::move(message);
  logger_->FireHooks(record);
  // The exit function can be replaced by one that returns; Emit then returns to its caller as
  // well.
  if (level == Level::kFatal) logger_->Exit(1);
  if (level == Level::kPanic) throw PanicError(std::move(record));
}

}  // namespace lib::log
