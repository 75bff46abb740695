#pragma once

#include <string_view>

#include "lib/log/level.h"

namespace lib::log {

// The logger that serves before the service's own logger exists (configuration loading): one
// line per record on standard error,
//   time="2025-03-04T10:11:12+01:00" level=info msg="Using config file: /etc/app.json"
// with the local time in RFC 3339 form. Records above info are dropped.
void StandardLog(Level level, std::string_view message);

// Writes the record at level fatal and ends the process with status 1.
[[noreturn]] void StandardFatal(std::string_view message);

}  // namespace lib::log
