#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/backoff.h"

namespace tools::rabbitmq {

// What the AMQP connection, publisher and consumer server log through. As a back-off logger
// (InfofWithCtx) it also announces the waits of their retries.
class Logger : public tools::Logger {
 public:
  using LevelLogger::ErrorfWithCtx;
  using LevelLogger::InfolnWithCtx;
  using LevelLogger::TracefWithCtx;
  using LevelLogger::WarningfWithCtx;
  using LevelLogger::WarninglnWithCtx;
};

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
