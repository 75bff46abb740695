#pragma once

#include <string_view>

namespace cmd {

// Prints the environment prefix, the default configuration path and the loaded configuration in
// `format` ("env", "yaml"; anything else gives JSON).
void Echo(std::string_view format);

}  // namespace cmd
