#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/shared_slot.h"
#include "lib/log/level.h"

namespace lib::log {

class Entry;

// Turns a record into the bytes of one line. May add fields to the record (it is the record's
// private copy).
class Formatter {
 public:
  virtual ~Formatter() = default;
  [[nodiscard]] virtual base::Result<std::string> Format(Entry& entry) const = 0;
};

// A destination of records. Hooks receive every emitted record of the levels they subscribe to.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual base::Error Fire(Entry& entry) = 0;
};

// All seven levels, for hooks that take everything.
std::vector<Level> AllLevels();

// The state that every entry of one logger shares: threshold, hooks, formatter and the action of
// the fatal level. Safe for concurrent use; hooks, level and formatter may be replaced while
// other threads log.
class Logger {
 public:
  Logger();

  // Records whose level number is above `level` are dropped; 6 and above let everything through.
  void SetLevel(std::uint32_t level) { level_.store(level, std::memory_order_relaxed); }
  std::uint32_t GetLevel() const { return level_.load(std::memory_order_relaxed); }
  bool IsLevelEnabled(Level level) const { return static_cast<std::uint32_t>(level) <= GetLevel(); }

  // Replaces the hooks; each is added for every level it subscribes to, in list order.
  void ReplaceHooks(const std::vector<std::shared_ptr<Hook>>& hooks);
  // Removes `hook` from every level; the others keep their order.
  void RemoveHook(const std::shared_ptr<Hook>& hook);

  void SetFormatter(std::shared_ptr<const Formatter> formatter);
  std::shared_ptr<const Formatter> GetFormatter() const { return formatter_.Load(); }

  // What the fatal level does after writing its record; by default the process ends.
  void SetExitFunc(std::function<void(int)> exit);
  void Exit(int code) const;

  // Runs the hooks of the record's level in order. The first that fails stops the rest; the
  // failure is reported on standard error as "Failed to fire hook: <error>".
  void FireHooks(Entry& record) const;

 private:
  using HookTable = std::array<std::vector<std::shared_ptr<Hook>>, 7>;

  std::atomic<std::uint32_t> level_{static_cast<std::uint32_t>(Level::kInfo)};
  std::mutex hooks_write_mu_;  // one hook change at a time; readers never take it
  base::SharedSlot<const HookTable> hooks_;
  base::SharedSlot<const Formatter> formatter_;
  base::SharedSlot<const std::function<void(int)>> exit_;
};

}  // namespace lib::log
