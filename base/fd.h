#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// Writes all of `data` to the file descriptor, going on after short writes and interruptions.
// Returns the number of bytes written; when it is short, errno tells why.
std::size_t WriteAll(int fd, std::string_view data);

}  // namespace base
