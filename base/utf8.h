#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Decodes the UTF-8 sequence at the start of `s` (which must not be empty): returns its length
// (1 to 4) and stores the code point in `code`, or returns 0 when `s` does not start with a
// well-formed sequence (stray continuation bytes, truncated sequences, overlong forms,
// surrogates and code points above U+10FFFF are all ill-formed).
std::size_t DecodeUtf8(std::string_view s, char32_t& code);

// Appends the UTF-8 bytes of `code` (at most U+10FFFF, not a surrogate).
void AppendUtf8(std::string& out, char32_t code);
// The same written at `out`, which has room for 4 bytes; returns the end of the bytes.
char* WriteUtf8(char* out, char32_t code);

// `s` with each byte that does not start a well-formed sequence replaced by U+FFFD, as the JSON
// writer writes it: texts that differ only in such bytes come out the same.
std::string ValidUtf8(std::string_view s);

}  // namespace base
