/*
 * Builds two stock loggers from the same level logger; the emit function passed in decides where
 * records go.
 */
#include "tools/rabbitmq/logger.h"

#include "lib/log/level_logger.h"

namespace tools::rabbitmq {

std::shared_ptr<Logger> DefaultLogger() {
  return lib::log::NewLevelLogger<Logger>(lib::log::EmitToStandardLogger);
}

std::shared_ptr<Logger> nopLogger() {
  return lib::log::NewLevelLogger<Logger>(lib::log::DropRecord);
}

}  // namespace tools::rabbitmq
