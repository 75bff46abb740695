#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/http/context.h"
#include "tools/middleware/system_log.h"

namespace api::http::middlewares {

// A copied response body goes into its request line up to this many bytes, followed by
// "... (<n> bytes cut)" for the rest, so that one large answer cannot make a line of any size.
inline constexpr std::size_t kLoggedResponseBodyBytes = 64 * 1024;
// What the request log copies of a response body: the bytes logged and the one after them, which
// tells whether the cut falls inside a character.
inline constexpr std::size_t kCopiedResponseBodyBytes = kLoggedResponseBodyBytes + 1;

// "incoming request | StatusCode=%d | Method=%s | Path=%s", then " | Error=%s" and
// " | ResponseBody=%s" when those are not empty (the body cut to kLoggedResponseBodyBytes).
std::string formatter(const tools::middleware::LogParams& params);

// The answer to a request whose handler failed: 500 {"Message":"internal server error"}.
void Recovery(lib::http::Context& c, std::string_view failure);

}  // namespace api::http::middlewares
