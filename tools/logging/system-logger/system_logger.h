#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/shared_slot.h"
#include "lib/log/entry.h"
#include "lib/log/operations.h"

namespace tools::logging::system_logger {

// The service's logger. Its base entry, `Entry`, carries the service's identity fields and belongs
// to the one shared logger (level, hooks, formatter chain). Every operation acts on the entry
// current at the moment of the call, so replacing it (after registration) is seen at once;
// replacement is atomic for concurrent readers.
class SystemLogger : public lib::log::LogOperations<SystemLogger> {
 public:
  explicit SystemLogger(lib::log::Entry entry);

  lib::log::Entry Entry() const { return *entry_.Load(); }
  void SetEntry(lib::log::Entry entry);

  lib::log::Entry WithField(std::string_view key, lib::log::Value value) const;
  lib::log::Entry WithFields(const lib::log::Fields& fields) const;
  lib::log::Entry WithError(base::Error error) const;
  lib::log::Entry WithContext(base::Context ctx) const;
  lib::log::Entry WithTime(lib::log::Entry::Clock::time_point time) const;
  lib::log::Entry Dup() const { return Entry(); }
  [[nodiscard]] base::Result<std::string> String() const { return Entry().String(); }
  [[nodiscard]] base::Result<std::string> Bytes() const { return Entry().Bytes(); }
  bool HasCaller() const { return false; }
  std::shared_ptr<lib::log::LineWriter> Writer() const { return Entry().Writer(); }
  std::shared_ptr<lib::log::LineWriter> WriterLevel(lib::log::Level level) const;

  // The operations that take the request's context first: the record carries its trace id, its
  // user and its marks. The f forms format with fmt ("{}"), the ln forms join their operands
  // with spaces.
  template <class... A>
  void InfofWithCtx(const base::Context& ctx, fmt::format_string<A...> format,
                    A&&... operands) const {
    WithContext(ctx).Infof(format, std::forward<A>(operands)...);
  }
  template <class... A>
  void WarningfWithCtx(const base::Context& ctx, fmt::format_string<A...> format,
                       A&&... operands) const {
    WithContext(ctx).Warningf(format, std::forward<A>(operands)...);
  }
  template <class... A>
  void ErrorfWithCtx(const base::Context& ctx, fmt::format_string<A...> format,
                     A&&... operands) const {
    WithContext(ctx).Errorf(format, std::forward<A>(operands)...);
  }
  template <class... A>
  void InfolnWithCtx(const base::Context& ctx, const A&... operands) const {
    WithContext(ctx).Infoln(operands...);
  }
  template <class... A>
  void ErrorlnWithCtx(const base::Context& ctx, const A&... operands) const {
    WithContext(ctx).Errorln(operands...);
  }

  // For LogOperations.
  bool IsLevelEnabled(lib::log::Level level) const;
  void Emit(lib::log::Level level, std::string message) const;
  void Exit(int code) const;

 private:
  base::SharedSlot<const lib::log::Entry> entry_;
};

// The process-wide system logger. Until DefaultSystemLoggerInit it has no destinations.
SystemLogger& Get();

// Writes `message` at `level` through the system logger current at the call, with `ctx`'s trace
// and user: where the level loggers handed to the packages write (lib::log::NewLevelLogger).
void EmitToSystemLogger(const base::Context& ctx, lib::log::Level level, std::string_view message);

// A new shared logger (level 4, no hooks, the service's formatter chain, fatal ends the process)
// and an entry of it without fields.
lib::log::Entry New();

// Sets the shared logger's level and hooks (in list order) and returns the current base entry
// with "serviceName", "serviceVersion" and "instanceID" (decimal) set.
lib::log::Entry NewSystemLogger(std::string_view service_name, std::uint64_t instance_id,
                                std::string_view service_version, std::uint32_t level,
                                const std::vector<std::shared_ptr<lib::log::Hook>>& hooks);

// Start-up: log file and standard output, instance id 0. `service_version` is what the records
// carry as "serviceVersion" (the program version, or "1.0.0" when that is empty).
void DefaultSystemLoggerInit(std::string_view log_path, std::string_view service_name,
                             std::string_view service_version, std::uint32_t level);

// Log file, standard output, then `more_hooks`, with `instance_id`: what the start-up and, after
// registration, the log shipping (internal/remote/logs-publisher) install.
void InitializeSystemLoggerWithHooks(
    std::string_view log_path, std::string_view service_name, std::string_view service_version,
    std::uint32_t level, std::uint64_t instance_id,
    const std::vector<std::shared_ptr<lib::log::Hook>>& more_hooks);

}  // namespace tools::logging::system_logger
