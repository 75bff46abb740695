#pragma once

#include <memory>

#include "tools/backoff.h"

namespace tools::remote {

// What the platform service clients log through. As a back-off logger (InfofWithCtx) it also
// announces the waits of their retry loops.
class Logger : public tools::Logger {
 public:
  using LevelLogger::DebugfWithCtx;
  using LevelLogger::ErrorfWithCtx;
  using LevelLogger::ErrorlnWithCtx;
  using LevelLogger::InfolnWithCtx;
  using LevelLogger::TracefWithCtx;
  using LevelLogger::WarningfWithCtx;
  using LevelLogger::WarninglnWithCtx;
};

// Writes to the process-wide standard logger (standard error, info and above).
std::shared_ptr<Logger> DefaultLogger();

// Writes through the system logger current at each call, with the context's trace and user.
std::shared_ptr<Logger> SystemLogger();

}  // namespace tools::remote
