#include "api/http/middlewares/middlewares.h"

#include <fmt/format.h>

namespace api::http::middlewares {
namespace {

struct responseRecovery {
  std::string Message;
};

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
  if (!params.ResponseBody.empty()) line += " | ResponseBody=" + params.ResponseBody;
  return line;
}

void Recovery(lib::http::Context& c, std::string_view) {
  c.Abort();
  c.JSON(500, responseRecovery{"internal server error"});
}

}  // namespace api::http::middlewares
