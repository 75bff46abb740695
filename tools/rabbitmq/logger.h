#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "lib/log/level.h"
#include "tools/backoff.h"

namespace tools::rabbitmq {

// What the AMQP connection, publisher and consumer server log through. Every operation takes the
// request's context first; the f forms receive the message already formatted, the ln forms the
// joined line. As a back-off logger (InfofWithCtx) it also announces the waits of their retries.
class Logger : public tools::Logger {
 public:
  virtual void ErrorfWithCtx(const base::Context& ctx, std::string_view message) = 0;
  // InfofWithCtx: from tools::Logger.
  virtual void InfolnWithCtx(const base::Context& ctx, std::string_view line) = 0;
  virtual void TracefWithCtx(const base::Context& ctx, std::string_view message) = 0;
  virtual void WarningfWithCtx(const base::Context& ctx, std::string_view message) = 0;
  virtual void WarninglnWithCtx(const base::Context& ctx, std::string_view line) = 0;
};

// Hands every call to `emit` with the level its operation stands for, for a caller that has a
// logger of its own to write to.
std::shared_ptr<Logger> LevelLogger(
    std::function<void(const base::Context&, lib::log::Level, std::string_view)> emit);

// Writes to the process-wide standard logger (standard error, info and above), not to the system
// logger.
std::shared_ptr<Logger> DefaultLogger();

// Drops every call.
std::shared_ptr<Logger> nopLogger();

// Where a publish went; what the publish line is made of.
struct LogParams {
  std::string ExchangeName;
  std::string Key;
};

struct LoggerConfig {
  std::shared_ptr<rabbitmq::Logger> Logger;  // none: nopLogger
  // The publisher's publish line; none: "{exchange key}".
  std::function<std::string(const LogParams&)> Formatter;
};

}  // namespace tools::rabbitmq
