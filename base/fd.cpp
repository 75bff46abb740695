/*
 * Wraps the POSIX read and write calls in loops that carry on after partial transfers and EINTR.
 * Writing reports its progress as a count, while reading gives the content or an Error.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base {

std::size_t WriteAll(int fd, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop as well, since repeating such a write could spin without progress.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::New("open " + path + ": " + std::strerror(errno)));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // close() may overwrite errno, so the value left by read is saved first.
    const int read_errno = errno;
    ::close(fd);
    if (n == 0) return text;
    return Fail(Error::New("read " + path + ": " + std::strerror(read_errno)));
  }
}

}  // namespace base
