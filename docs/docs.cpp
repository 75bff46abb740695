/*
 * Gives the OpenAPI text embedded in the binary as a view, without copying it.
 */
#include "docs/docs.h"

#include <cstddef>

extern "C" const char docs_swagger_json[];
extern "C" const char docs_swagger_json_end[];

namespace docs {

std::string_view Document() {
  return {docs_swagger_json, static_cast<std::size_t>(docs_swagger_json_end - docs_swagger_json)};
}

}  // namespace docs
