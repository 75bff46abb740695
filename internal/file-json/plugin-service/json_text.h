#pragma once

// Walking raw JSON text by its structure: where whitespace, strings and values end, and what a
// string says. The walk finds boundaries without building anything; it checks only what it must
// to find them (balanced brackets, closed strings). Whether the text between is valid JSON is the
// validator's job.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace internal::file_json::plugin_service {

// The first position at or after `at` that is not JSON whitespace (space, tab, CR, LF). Inline:
// between the tokens of compact JSON there is none, and a call would cost more than the look.
inline std::size_t SkipWhitespace(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++at;
  }
  return at;
}

// The position just after the string that opens with the quote at `at`; fails when it is not
// closed.
[[nodiscard]] base::Result<std::size_t> StringEnd(std::string_view text, std::size_t at);

// The same in text the validator checked, where every string is closed, for short strings such as
// member names: a plain walk, which also tells whether the string holds escapes.
inline std::size_t CheckedStringEnd(std::string_view text, std::size_t at, bool& escaped) {
  escaped = false;
  for (std::size_t i = at + 1;;) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      escaped = true;
      i += 2;
    } else {
      ++i;
    }
  }
}

// The position just after the value that starts at `at` (a string, an object or array with all
// it holds, or a scalar up to the next delimiter); fails on an unclosed string or bracket.
[[nodiscard]] base::Result<std::size_t> ValueEnd(std::string_view text, std::size_t at);

// The content of the JSON string `quoted` (with its quotes) with its escapes resolved as
// base::ReadJsonEscape reads them, appended to `out`. Fails on a bad escape or a raw control
// character.
[[nodiscard]] base::Error DecodeString(std::string_view quoted, std::string& out);

// An error naming the position of the fault: "<what> at byte <at>".
base::Error SyntaxError(std::string_view what, std::size_t at);

}  // namespace internal::file_json::plugin_service
