/*
 * Finds a directory for temporary data, makes files there that have no name, and reports the free
 * space. Failed system calls come back as errors that carry the path and the system's message.
 */
#include "base/unlinked_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace base {
namespace {

// Takes the error code as a value, because formatting the message may itself change errno.
Error SystemError(std::string_view what, const std::string& path, int error) {
  return Error::New(fmt::format("{} {}: {}", what, path, std::system_category().message(error)));
}

}  // namespace

std::string TemporaryDirectory(const std::string& configured) {
  if (!configured.empty()) return configured;
  std::error_code error;
  std::string dir = std::filesystem::temp_directory_path(error).string();
  return error ? "/tmp" : dir;
}

Result<ScopedFd> CreateUnlinkedFile(const std::string& dir) {
  ScopedFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.Valid()) return fd;
  // These two codes say that O_TMPFILE is not supported here; any other, such as a missing
  // directory, would also defeat a named file and is returned at once.
  if (errno != EOPNOTSUPP && errno != EISDIR)
    return Fail(SystemError("create a file in", dir, errno));
  // A file system without unnamed files: a name that goes at once, drawn until one is free.
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = fmt::format("{}/.file-json-{:016x}", dir, random());
    // O_EXCL makes a taken name fail with EEXIST instead of opening a file that belongs to someone
    // else.
    ScopedFd named(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!named.Valid()) {
      if (errno == EEXIST) continue;
      return Fail(SystemError("create", path, errno));
    }
    if (::unlink(path.c_str()) != 0) return Fail(SystemError("remove", path, errno));
    return named;
  }
  return Fail(SystemError("create a file in", dir, EEXIST));
}

Result<std::uint64_t> FreeBytes(const std::string& path) {
  struct statvfs space {};
  if (::statvfs(path.c_str(), &space) != 0) return Fail(SystemError("statvfs", path, errno));
  // Blocks are counted in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. Widening
  // first keeps the product in 64 bits.
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

}  // namespace base
