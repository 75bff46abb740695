#pragma once

// The logger a component is handed: every record takes the request's context first, then its
// level and its finished message (an f form was formatted by the caller, an ln form joined), and
// every operation comes down to Log. A package's logger interface derives from it and makes
// public the operations that package uses; whatever implements Log serves them all.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "lib/log/level.h"
#include "lib/log/standard_logger.h"

namespace lib::log {

class LevelLogger {
 public:
  virtual ~LevelLogger() = default;
  virtual void Log(const base::Context& ctx, Level level, std::string_view message) = 0;

 protected:
  void TracefWithCtx(const base::Context& ctx, std::string_view message) {
    Log(ctx, Level::kTrace, message);
  }
  void DebugfWithCtx(const base::Context& ctx, std::string_view message) {
    Log(ctx, Level::kDebug, message);
  }
  void InfofWithCtx(const base::Context& ctx, std::string_view message) {
    Log(ctx, Level::kInfo, message);
  }
  void InfolnWithCtx(const base::Context& ctx, std::string_view line) {
    Log(ctx, Level::kInfo, line);
  }
  void WarningfWithCtx(const base::Context& ctx, std::string_view message) {
    Log(ctx, Level::kWarning, message);
  }
  void WarninglnWithCtx(const base::Context& ctx, std::string_view line) {
    Log(ctx, Level::kWarning, line);
  }
  void ErrorfWithCtx(const base::Context& ctx, std::string_view message) {
    Log(ctx, Level::kError, message);
  }
  void ErrorlnWithCtx(const base::Context& ctx, std::string_view line) {
    Log(ctx, Level::kError, line);
  }
};

using LevelEmit = std::function<void(const base::Context&, Level, std::string_view)>;

// A logger of the interface `L` (derived from LevelLogger) that hands every record to `emit`.
template <class L>
std::shared_ptr<L> NewLevelLogger(LevelEmit emit) {
  class Emitting final : public L {
   public:
    explicit Emitting(LevelEmit emit) : emit_(std::move(emit)) {}
    void Log(const base::Context& ctx, Level level, std::string_view message) override {
      emit_(ctx, level, message);
    }

   private:
    const LevelEmit emit_;
  };
  return std::make_shared<Emitting>(std::move(emit));
}

// For a logger that writes to the process-wide standard logger (standard error, info and above).
inline void EmitToStandardLogger(const base::Context&, Level level, std::string_view message) {
  StandardLog(level, message);
}

// For a logger that drops every record.
inline void DropRecord(const base::Context&, Level, std::string_view) {}

}  // namespace lib::log
