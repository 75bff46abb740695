#pragma once

// Writes checked JSON values again in the service's own encoding, straight from their text:
// strings with the service's escapes, numbers as the double they stand for in shortest form,
// objects with their keys in ascending byte order (the last of equal keys wins), arrays and
// literals as they are.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace internal::file_json::plugin_service {

// The most bytes a value of `n` bytes of text takes re-encoded, with what a writer may use past
// its end meanwhile: six-fold, as when each byte of a string is written as an escape ('<' as
// \u003c), and a number's room.
constexpr std::size_t ReencodedRoom(std::size_t n) { return 6 * n + base::kJsonNumberRoom; }

// Writes the value that starts at `at` in `text` (valid JSON, as the validator checked it, so its
// strings are well-formed UTF-8) at `out`, which has ReencodedRoom of the rest of the text from
// `at`, and moves `out` past it. Returns the position just after the value.
std::size_t WriteReencoded(std::string_view text, std::size_t at, char*& out);

// The same appended to `out`, for a whole value's text.
void AppendReencoded(std::string_view value, std::string& out);

}  // namespace internal::file_json::plugin_service
