#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "config/config.h"

namespace cmd {

// Prints the environment prefix, the default configuration path and the loaded configuration in
// `format` ("env", "yaml"; anything else gives JSON).
void Echo(std::string_view format);

// The record's current values as JSON (keys sorted, four spaces per level), "yaml" (block style,
// keys sorted) or "env" (one PREFIX_SECTION_KEY=value line per key); any other format gives JSON.
// Every key named "password" shows a mask instead of its value.
std::string Marshal(const config::Config& config, std::string_view format);

// The "env" form of a nested key/value map: breadth first, one line per leaf.
std::string marshalEnv(const boost::json::object& settings, std::string_view env_prefix);

}  // namespace cmd
