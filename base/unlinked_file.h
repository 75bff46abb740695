#pragma once

// Files with no name, for data that must not outlive the process: nothing is left behind even
// when the process dies, and the space goes with the last descriptor.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace base {

// `configured` where it is set, else $TMPDIR, else /tmp.
std::string TemporaryDirectory(const std::string& configured);

// A new empty file in `dir`, open for reading and writing, that no name leads to: made unnamed
// where the file system can (O_TMPFILE), else made under a random name that goes at once. Fails
// with the system's error, naming the directory.
[[nodiscard]] Result<ScopedFd> CreateUnlinkedFile(const std::string& dir);

// The bytes an unprivileged writer may still take on the file system of `path`.
[[nodiscard]] Result<std::uint64_t> FreeBytes(const std::string& path);

}  // namespace base
