#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Writes all of `data` to the file descriptor, going on after short writes and interruptions.
// Returns the number of bytes written; when it is short, errno tells why.
std::size_t WriteAll(int fd, std::string_view data);

// The whole content of the file at `path`, read to its end (so files of /proc, which report no
// size, read whole too). Meant for small files.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace base
