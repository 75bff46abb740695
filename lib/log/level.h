#pragma once

#include <cstdint>
#include <string_view>

namespace lib::log {

// Severity, most severe first; a record passes a threshold when its number is not above it.
enum class Level : std::uint32_t {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown" for other numbers.
std::string_view LevelName(Level level);

}  // namespace lib::log
