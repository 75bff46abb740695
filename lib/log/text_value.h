#pragma once

#include <string>
#include <string_view>

namespace lib::log {

// Appends a value of a key=value log line. A value made only of ASCII letters, digits and
// - . / @ ^ _ + is written bare, an empty value as nothing; anything else is double-quoted, with
// `"` and `\` escaped, control characters and other unprintable characters as \n, \t, \r, \xNN
// or \uNNNN escapes, and bytes that are not valid UTF-8 as \xNN. Printable non-ASCII characters
// stay as they are.
void AppendTextValue(std::string& out, std::string_view value);

// Appends `value` in double quotes with the escapes above, whatever it holds.
void AppendQuoted(std::string& out, std::string_view value);

}  // namespace lib::log
