#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/log/level.h"
#include "lib/log/value.h"

namespace lib::log {

namespace operations_internal {

// The text of one message operand, and whether it counted as text.
template <class T>
std::pair<std::string, bool> Operand(const T& operand) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::string(std::string_view(operand)), true};
  } else if constexpr (std::is_constructible_v<Value, const T&>) {
    return {ValueText(Value(operand)), false};
  } else {
    return {fmt::format("{}", operand), false};
  }
}

// Operands joined, with a space only between two neighbours that are both not text.
template <class... A>
std::string Concatenate(const A&... operands) {
  std::string out;
  bool previous_was_text = true;
  bool first = true;
  const auto add = [&](const std::pair<std::string, bool>& operand) {
    if (!first && !previous_was_text && !operand.second) out += ' ';
    out += operand.first;
    previous_was_text = operand.second;
    first = false;
  };
  (add(Operand(operands)), ...);
  return out;
}

// Operands joined with single spaces.
template <class... A>
std::string JoinWithSpaces(const A&... operands) {
  std::string out;
  bool first = true;
  const auto add = [&](const std::pair<std::string, bool>& operand) {
    if (!first) out += ' ';
    out += operand.first;
    first = false;
  };
  (add(Operand(operands)), ...);
  return out;
}

}  // namespace operations_internal

// The logging operations shared by log entries and the system logger. `Derived` provides
//   bool IsLevelEnabled(Level) const;
//   void Emit(Level, std::string message) const;   // writes the record; fatal exits, panic throws
//   void Exit(int code) const;
// Messages are built only for records that pass the level threshold. The plain forms concatenate
// their operands (a space only between two operands that are both not text), the ...ln forms join
// them with spaces, the ...f forms format with fmt ("{}").
template <class Derived>
class LogOperations {
 public:
#define LIB_LOG_LEVEL_FAMILY(Name, level)                                \
  template <class... A>                                                  \
  void Name(const A&... operands) const {                                \
    Log(level, operands...);                                             \
  }                                                                      \
  template <class... A>                                                  \
  void Name##f(fmt::format_string<A...> format, A&&... operands) const { \
    Logf(level, format, std::forward<A>(operands)...);                   \
  }                                                                      \
  template <class... A>                                                  \
  void Name##ln(const A&... operands) const {                            \
    Logln(level, operands...);                                           \
  }

  LIB_LOG_LEVEL_FAMILY(Trace, Level::kTrace)
  LIB_LOG_LEVEL_FAMILY(Debug, Level::kDebug)
  LIB_LOG_LEVEL_FAMILY(Info, Level::kInfo)
  LIB_LOG_LEVEL_FAMILY(Print, Level::kInfo)
  LIB_LOG_LEVEL_FAMILY(Warn, Level::kWarning)
  LIB_LOG_LEVEL_FAMILY(Warning, Level::kWarning)
  LIB_LOG_LEVEL_FAMILY(Error, Level::kError)
  LIB_LOG_LEVEL_FAMILY(Fatal, Level::kFatal)
  LIB_LOG_LEVEL_FAMILY(Panic, Level::kPanic)
#undef LIB_LOG_LEVEL_FAMILY

  template <class... A>
  void Log(Level level, const A&... operands) const {
    if (Enabled(level)) self().Emit(level, operations_internal::Concatenate(operands...));
  }

  template <class... A>
  void Logf(Level level, fmt::format_string<A...> format, A&&... operands) const {
    if (Enabled(level)) self().Emit(level, fmt::format(format, std::forward<A>(operands)...));
  }

  template <class... A>
  void Logln(Level level, const A&... operands) const {
    if (Enabled(level)) self().Emit(level, operations_internal::JoinWithSpaces(operands...));
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  // A fatal record below the threshold is not written, but the process still ends.
  bool Enabled(Level level) const {
    if (self().IsLevelEnabled(level)) return true;
    if (level == Level::kFatal) self().Exit(1);
    return false;
  }
};

}  // namespace lib::log
