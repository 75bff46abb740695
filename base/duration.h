#pragma once

#include <chrono>
#include <string>

namespace base {

// A duration in unit-suffix form: "0s"; below one second one unit of ns, µs or ms with the
// fraction's trailing zeros dropped ("850ms", "1.5µs"); from one second on hours, minutes and
// seconds with leading zero fields left out ("1.2s", "2m3.5s", "1h0m0s"). Negative durations
// carry a leading "-".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace base
