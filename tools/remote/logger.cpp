#include "tools/remote/logger.h"

#include "lib/log/level_logger.h"
#include "tools/logging/system-logger/system_logger.h"

namespace tools::remote {

std::shared_ptr<Logger> DefaultLogger() {
  return lib::log::NewLevelLogger<Logger>(lib::log::EmitToStandardLogger);
}

std::shared_ptr<Logger> SystemLogger() {
  return lib::log::NewLevelLogger<Logger>(logging::system_logger::EmitToSystemLogger);
}

}  // namespace tools::remote
