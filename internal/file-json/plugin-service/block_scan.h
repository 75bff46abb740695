#pragma once

// Finding where an object or array ends, 64 bytes at a time: the bytes of a block are classified
// at once (quotes, backslashes, brackets), the escaped characters and the inside of strings
// follow from bit arithmetic on those masks, and only the brackets outside strings are counted
// one by one. Items of a few hundred bytes hold a handful of brackets and many strings, so this
// costs a fraction of a byte-by-byte walk.

#include <cstddef>
#include <string_view>

namespace internal::file_json::plugin_service {

// The position just after the object or array that opens at `at`, or 0 where only a walk byte by
// byte can tell: the text ends first, or a backslash stands outside strings (which JSON never
// has). Reads nothing outside `text`.
std::size_t ContainerEndByBlocks(std::string_view text, std::size_t at);

}  // namespace internal::file_json::plugin_service
