/*
 * Holds what the entries of one logger share and runs the hooks for each emitted record. Hooks,
 * formatter and exit function are replaced whole in shared slots, so a thread that logs loads one
 * consistent value and goes on with it while another installs the next.
 */
#include "lib/log/logger.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/fd.h"
#include "lib/log/entry.h"

namespace lib::log {
namespace {

void ExitProcess(int code) {
  // _Exit need not flush stdio buffers, so buffered output could be lost without this.
  std::fflush(nullptr);
  // Other threads may still be running: end at once, without running static destructors.
  std::_Exit(code);
}

}  // namespace

std::vector<Level> AllLevels() {
  return {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning,
          Level::kInfo,  Level::kDebug, Level::kTrace};
}

Logger::Logger()
    : hooks_(std::make_shared<const HookTable>()),
      formatter_(nullptr),
      exit_(std::make_shared<const std::function<void(int)>>(ExitProcess)) {}

void Logger::ReplaceHooks(const std::vector<std::shared_ptr<Hook>>& hooks) {
  auto table = std::make_shared<HookTable>();
  for (const auto& hook : hooks) {
    // The level's number indexes the table directly, so Levels() must return only declared levels.
    for (Level level : hook->Levels()) (*table)[static_cast<std::size_t>(level)].push_back(hook);
  }
  std::lock_guard lock(hooks_write_mu_);
  hooks_.Store(std::move(table));
}

void Logger::RemoveHook(const std::shared_ptr<Hook>& hook) {
  std::lock_guard lock(hooks_write_mu_);
  // Copy, change and store happen under one lock; otherwise a ReplaceHooks in between would be
  // undone by storing the old copy.
  auto table = std::make_shared<HookTable>(*hooks_.Load());
  for (auto& level_hooks : *table) std::erase(level_hooks, hook);
  hooks_.Store(std::move(table));
}

void Logger::SetFormatter(std::shared_ptr<const Formatter> formatter) {
  formatter_.Store(std::move(formatter));
}

void Logger::SetExitFunc(std::function<void(int)> exit) {
  exit_.Store(std::make_shared<const std::function<void(int)>>(std::move(exit)));
}

void Logger::Exit(int code) const { (*exit_.Load())(code); }

void Logger::FireHooks(Entry& record) const {
  const auto index = static_cast<std::size_t>(record.GetLevel());
  // The loaded table keeps its hooks alive for the loop, even if they are removed meanwhile.
  const auto table = hooks_.Load();
  if (index >= table->size()) return;
  for (const auto& hook : (*table)[index]) {
    if (base::Error err = hook->Fire(record)) {
      base::WriteAll(STDERR_FILENO, "Failed to fire hook: " + err.Text() + "\n");
      return;
    }
  }
}

}  // namespace lib::log
