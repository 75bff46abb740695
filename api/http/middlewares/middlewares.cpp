#include "api/http/middlewares/middlewares.h"

#include <fmt/format.h>

#include <algorithm>

namespace api::http::middlewares {
namespace {

struct responseRecovery {
  std::string Message;
};

// `body` (the first bytes of `size`) cut to kLoggedResponseBodyBytes, at the start of a UTF-8
// sequence, saying how much is left out.
std::string LoggedBody(std::string_view body, std::size_t size) {
  size = std::max(size, body.size());
  if (size <= kLoggedResponseBodyBytes) return std::string(body);
  std::size_t kept = kLoggedResponseBodyBytes;
  // Back to the first byte of the sequence the cut falls into (at most three continuation bytes).
  for (int i = 0; i < 3 && kept > 0 && kept < body.size() &&
                  (static_cast<unsigned char>(body[kept]) & 0xC0) == 0x80;
       ++i) {
    --kept;
  }
  kept = std::min(kept, body.size());
  return fmt::format("{}... ({} bytes cut)", body.substr(0, kept), size - kept);
}

}  // namespace
}  // namespace api::http::middlewares

template <>
struct base::JsonFields<api::http::middlewares::responseRecovery> {
  static constexpr auto kFields =
      std::tuple{Field{"Message", &api::http::middlewares::responseRecovery::Message}};
};

namespace api::http::middlewares {

std::string formatter(const tools::middleware::LogParams& params) {
  std::string line = fmt::format("incoming request | StatusCode={} | Method={} | Path={}",
                                 params.StatusCode, params.Method, params.Path);
  if (!params.ErrorMessage.empty()) line += " | Error=" + params.ErrorMessage;
  if (!params.ResponseBody.empty()) line += " | ResponseBody=" + LoggedBody(params.ResponseBody, params.ResponseBodyBytes);
  return line;
}

void Recovery(lib::http::Context& c, std::string_view) {
  c.Abort();
  c.JSON(500, responseRecovery{"internal server error"});
}

}  // namespace api::http::middlewares
