/*
 * Looks a level's number up in a name table whose order must match the enum's values from kPanic
 * upwards.
 */
#include "lib/log/level.h"

namespace lib::log {

std::string_view LevelName(Level level) {
  constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning",
                                         "info",  "debug", "trace"};
  const auto index = static_cast<std::uint32_t>(level);
  return index < std::size(kNames) ? kNames[index] : "unknown";
}

}  // namespace lib::log
