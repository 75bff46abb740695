/*
 * Keeps the process's one logger behind an entry that can be swapped while other threads log, and
 * configures it. Calls that add data load the current entry and return a new one derived from it,
 * while level checks, emission and exit go straight to the loaded entry. Get builds the instance
 * on first use; initialization then changes the level and hooks of the logger behind that entry,
 * and afterwards stores an entry with the identity fields.
 */
#include "tools/logging/system-logger/system_logger.h"

#include <string>

#include "lib/log/line_writer.h"
#include "lib/log/text_formatter.h"
#include "tools/logging/formatters/formatters.h"
#include "tools/logging/hooks/hooks.h"

namespace tools::logging::system_logger {

SystemLogger::SystemLogger(lib::log::Entry entry)
    : entry_(std::make_shared<const lib::log::Entry>(std::move(entry))) {}

void SystemLogger::SetEntry(lib::log::Entry entry) {
  entry_.Store(std::make_shared<const lib::log::Entry>(std::move(entry)));
}

lib::log::Entry SystemLogger::WithField(std::string_view key, lib::log::Value value) const {
  return Entry().WithField(key, std::move(value));
}

lib::log::Entry SystemLogger::WithFields(const lib::log::Fields& fields) const {
  return Entry().WithFields(fields);
}

lib::log::Entry SystemLogger::WithError(base::Error error) const {
  return Entry().WithError(std::move(error));
}

lib::log::Entry SystemLogger::WithContext(base::Context ctx) const {
  return Entry().WithContext(std::move(ctx));
}

lib::log::Entry SystemLogger::WithTime(lib::log::Entry::Clock::time_point time) const {
  return Entry().WithTime(time);
}

std::shared_ptr<lib::log::LineWriter> SystemLogger::WriterLevel(lib::log::Level level) const {
  return Entry().WriterLevel(level);
}

bool SystemLogger::IsLevelEnabled(lib::log::Level level) const {
  return entry_.Load()->IsLevelEnabled(level);
}

void SystemLogger::Emit(lib::log::Level level, std::string message) const {
  entry_.Load()->Emit(level, std::move(message));
}

void SystemLogger::Exit(int code) const { entry_.Load()->Exit(code); }

// The first call creates the logger. C++ lets one thread initialize a function-local static while
// others wait, so concurrent first calls get the same instance.
SystemLogger& Get() {
  // Never destroyed: other threads may log while the process exits.
  static SystemLogger* logger = new SystemLogger(New());
  return *logger;
}

void EmitToSystemLogger(const base::Context& ctx, lib::log::Level level, std::string_view message) {
  Get().WithContext(ctx).Log(level, message);
}

lib::log::Entry New() {
  auto logger = std::make_shared<lib::log::Logger>();
  logger->SetLevel(static_cast<std::uint32_t>(lib::log::Level::kInfo));
  // The chain nests from the inside out: TextFormatter is innermost, then the datetime, trace id
  // and user id wrappers, so the logger itself calls WithUserId.
  logger->SetFormatter(std::make_shared<formatters::WithUserId>(
      std::make_shared<formatters::WithTraceId>(std::make_shared<formatters::WithDatetime>(
          std::make_shared<lib::log::TextFormatter>()))));
  return lib::log::Entry(std::move(logger));
}

lib::log::Entry NewSystemLogger(std::string_view service_name, std::uint64_t instance_id,
                                std::string_view service_version, std::uint32_t level,
                                const std::vector<std::shared_ptr<lib::log::Hook>>& hooks) {
  const lib::log::Entry base = Get().Entry();
  // `base` is a copy of the entry, but its logger is shared. The new level and hooks therefore
  // apply at once to entries handed out earlier, even if the caller drops the returned one.
  base.GetLogger()->SetLevel(level);
  base.GetLogger()->ReplaceHooks(hooks);
  return base.WithFields({{"serviceName", service_name},
                          {"serviceVersion", service_version},
                          {"instanceID", std::to_string(instance_id)}});
}

void DefaultSystemLoggerInit(std::string_view log_path, std::string_view service_name,
                             std::string_view service_version, std::uint32_t level) {
  InitializeSystemLoggerWithHooks(log_path, service_name, service_version, level, 0, {});
}

void InitializeSystemLoggerWithHooks(
    std::string_view log_path, std::string_view service_name, std::string_view service_version,
    std::uint32_t level, std::uint64_t instance_id,
    const std::vector<std::shared_ptr<lib::log::Hook>>& more_hooks) {
  // The list replaces the earlier hooks as a whole, so the file and stdout hooks are built again
  // on each call; `more_hooks` alone would end both outputs.
  std::vector<std::shared_ptr<lib::log::Hook>> hooks = {
      std::make_shared<hooks::FileHook>(hooks::LogFile(log_path)),
      std::make_shared<hooks::StdoutHook>()};
  hooks.insert(hooks.end(), more_hooks.begin(), more_hooks.end());
  // The argument is evaluated first: the shared logger has its new hooks before the entry with the
  // new fields becomes current.
  Get().SetEntry(NewSystemLogger(service_name, instance_id, service_version, level, hooks));
}

}  // namespace tools::logging::system_logger
