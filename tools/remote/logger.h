#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "tools/backoff.h"

namespace tools::remote {

// What the platform service clients log through. Every operation takes the request's context
// first; the f forms receive the message already formatted, the ln forms the joined line. As a
// back-off logger (InfofWithCtx) it also announces the waits of their retry loops.
class Logger : public tools::Logger {
 public:
  virtual void DebugfWithCtx(const base::Context& ctx, std::string_view message) = 0;
  virtual void ErrorfWithCtx(const base::Context& ctx, std::string_view message) = 0;
  virtual void ErrorlnWithCtx(const base::Context& ctx, std::string_view line) = 0;
  // InfofWithCtx: from tools::Logger.
  virtual void InfolnWithCtx(const base::Context& ctx, std::string_view line) = 0;
  virtual void TracefWithCtx(const base::Context& ctx, std::string_view message) = 0;
  virtual void WarningfWithCtx(const base::Context& ctx, std::string_view message) = 0;
  virtual void WarninglnWithCtx(const base::Context& ctx, std::string_view line) = 0;
};

// Writes to the process-wide standard logger (standard error, info and above).
std::shared_ptr<Logger> DefaultLogger();

// Writes through the system logger current at each call, with the context's trace and user.
std::shared_ptr<Logger> SystemLogger();

}  // namespace tools::remote
