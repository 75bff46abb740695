#pragma once

// GET /api/health-check: answers that the service is up and which version it runs. Nothing else
// is checked.

#include <memory>
#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "lib/http/context.h"

namespace api::http::health_check {

struct ResponseBody {
  std::string Version;  // the program version, "1.0.0" when unknown
  int Success = 0;      // always 1
};

class Interface {
 public:
  virtual ~Interface() = default;
  // Answers 200 with ResponseBody.
  virtual void Check(lib::http::Context& c) = 0;
};

std::shared_ptr<Interface> NewHandler();

}  // namespace api::http::health_check

namespace base {

template <>
struct JsonFields<api::http::health_check::ResponseBody> {
  using T = api::http::health_check::ResponseBody;
  static constexpr auto kFields =
      std::tuple{Field{"version", &T::Version}, Field{"success", &T::Success}};
};

}  // namespace base
