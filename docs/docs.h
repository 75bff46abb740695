#pragma once

// The OpenAPI 2.0 document of the service's HTTP API (docs/swagger.json, compiled into the
// binary). Its title, description and version are empty and it names no scheme; it has no host
// and no base path, which OpenAPI 2.0 reads as "the serving host" and "/".

#include <string_view>

namespace docs {

std::string_view Document();

}  // namespace docs
