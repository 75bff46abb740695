#include "cmd/echo.h"

#include <fmt/format.h>

#include "config/config.h"

namespace cmd {

void Echo(std::string_view format) {
  fmt::print("ENV prefix: {} \nDefault config path: {}\n", config::kEnvPrefix,
             config::kDefaultConfigPath);
  fmt::print("{}\n", config::Get().ConfigEmbedding.Marshal(format));
}

}  // namespace cmd
