#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.h"

namespace lib::log {

// One field value of a log record. Each kind has a default text form: text as it is, integers in
// decimal, floating point numbers in shortest form (exponent form from 1e+06 and below 1e-4),
// booleans as true/false, an error by its text, a duration in unit-suffix form ("1.5s").
class Value {
 public:
  using Variant = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, base::Error,
                               std::chrono::nanoseconds>;

  Value(std::string text) : v_(std::move(text)) {}
  Value(std::string_view text) : v_(std::string(text)) {}
  Value(const char* text) : v_(std::string(text)) {}
  template <std::signed_integral T>
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(base::Error e) : v_(std::move(e)) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}

  const Variant& variant() const { return v_; }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }

 private:
  Variant v_;
};

void AppendValueText(std::string& out, const Value& value);
std::string ValueText(const Value& value);

// The fields of a record, by key.
using Fields = std::map<std::string, Value, std::less<>>;

}  // namespace lib::log
