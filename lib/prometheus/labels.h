#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lib::prometheus {

// A label set: label values by label name, in ascending name order.
using Labels = std::map<std::string, std::string, std::less<>>;

// Metric names match [a-zA-Z_:][a-zA-Z0-9_:]*.
bool IsValidMetricName(std::string_view name);

// Label names match [a-zA-Z_][a-zA-Z0-9_]*; names starting with "__" are reserved for the
// monitoring system and refused here.
bool IsValidLabelName(std::string_view name);

// Label values may be any valid UTF-8.
bool IsValidLabelValue(std::string_view value);

// Fails for the first label with an invalid name or value.
base::Error ValidateLabels(const Labels& labels);

}  // namespace lib::prometheus
