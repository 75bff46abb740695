#pragma once

#include <string>
#include <string_view>

#include "lib/http/context.h"
#include "tools/middleware/system_log.h"

namespace api::http::middlewares {

// "incoming request | StatusCode=%d | Method=%s | Path=%s", then " | Error=%s" and
// " | ResponseBody=%s" when those are not empty.
std::string formatter(const tools::middleware::LogParams& params);

// The answer to a request whose handler failed: 500 {"Message":"internal server error"}.
void Recovery(lib::http::Context& c, std::string_view failure);

}  // namespace api::http::middlewares
