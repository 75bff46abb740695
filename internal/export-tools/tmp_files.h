#pragma once

// Temporary files of exports and archives: created exclusively (0600) under random decimal names.
// A file's name goes as soon as its last holder lets go of it (an export's answer has been sent,
// an archive downloaded or abandoned), and at the latest a fixed time after creation whatever its
// holders do meanwhile (an open file keeps its data until its last holder closes it). Before a
// file is made, its directory must have room for it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/scoped_fd.h"
#include "internal/export-tools/timer.h"

namespace internal::export_tools {

class LiveFiles;

// An open temporary file; its name is removed when it goes (unless a FileStream took it over).
class TmpFile {
 public:
  TmpFile() = default;
  TmpFile(base::ScopedFd fd, std::string path, std::shared_ptr<LiveFiles> live, base::Context ctx)
      : fd(std::move(fd)), path(std::move(path)), live_(std::move(live)), ctx_(std::move(ctx)) {}
  TmpFile(TmpFile&&) noexcept = default;
  TmpFile& operator=(TmpFile&& other) noexcept;
  ~TmpFile() { RemoveName(); }

  // The name goes now; the open file stays readable.
  void RemoveName();

  base::ScopedFd fd;  // open for reading and writing
  std::string path;

 private:
  std::shared_ptr<LiveFiles> live_;                  // none once the name is gone
  base::Context ctx_ = base::Context::Background();  // whose values the removal's log line carries
};

class TmpFiles {
 public:
  static constexpr std::chrono::seconds kLifetime{300};
  // A file is made only while its file system has at least this much room left: an export into a
  // full directory fails before it reads its rows.
  static constexpr std::uint64_t kLeastFreeBytes = std::uint64_t{64} << 10;

  // `dir` empty: the system's temporary directory.
  explicit TmpFiles(std::string dir, std::chrono::milliseconds lifetime = kLifetime,
                    std::uint64_t least_free_bytes = kLeastFreeBytes);
  // Removes the files still there, with one line for all: the process is ending, nobody reads
  // them.
  ~TmpFiles();
  TmpFiles(const TmpFiles&) = delete;
  TmpFiles& operator=(const TmpFiles&) = delete;

  // The log lines of the removal carry `ctx`'s values. Fails with the system's error, also where
  // the directory's file system has less than the least free bytes ("No space left on device").
  [[nodiscard]] base::Result<TmpFile> CreateTmpFile(const base::Context& ctx);
  // Files whose names are still there.
  std::size_t Live() const;

 private:
  std::string dir_;
  std::chrono::milliseconds lifetime_;
  std::uint64_t least_free_bytes_;
  std::shared_ptr<LiveFiles> live_;
  Timer timer_;  // last: its removals end before the rest goes
};

// Reads a file from where its position stands; Close closes it, and its name goes then.
class FileStream final : public base::ReadCloser {
 public:
  explicit FileStream(TmpFile file) : file_(std::move(file)) {}
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override;
  [[nodiscard]] base::Error Close() override;

 private:
  TmpFile file_;
};

// The file's position back to its start.
[[nodiscard]] base::Error Rewind(const TmpFile& file);

}  // namespace internal::export_tools
