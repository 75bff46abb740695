#pragma once

// Writes checked JSON values again in the service's own encoding, straight from their text:
// strings with the service's escapes, numbers as the double they stand for in shortest form,
// objects with their keys in ascending byte order (the last of equal keys wins), arrays and
// literals as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace internal::file_json::plugin_service {

// Appends the value that starts at `at` in `text` (valid JSON, as the validator checked it) and
// returns the position just after it.
std::size_t AppendReencoded(std::string_view text, std::size_t at, std::string& out);

// The same for a whole value's text.
void AppendReencoded(std::string_view value, std::string& out);

}  // namespace internal::file_json::plugin_service
