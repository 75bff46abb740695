#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace lib::trace {

// The value of a span or resource attribute. A string literal selects std::string, an integer
// std::int64_t.
using AttributeValue = std::variant<std::string, bool, std::int64_t, double>;

// Attributes by key, in ascending key order.
using Attributes = std::map<std::string, AttributeValue, std::less<>>;

}  // namespace lib::trace
