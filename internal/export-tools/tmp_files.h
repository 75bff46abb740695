#pragma once

// Temporary files of exports and archives: created exclusively (0600) under random decimal names,
// and removed by path a fixed time after creation whatever their holders do meanwhile (an open
// file keeps its data until its last holder closes it).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/scoped_fd.h"
#include "internal/export-tools/timer.h"

namespace internal::export_tools {

struct TmpFile {
  base::ScopedFd fd;  // open for reading and writing
  std::string path;
};

class TmpFiles {
 public:
  static constexpr std::chrono::seconds kLifetime{300};

  // `dir` empty: the system's temporary directory.
  explicit TmpFiles(std::string dir, std::chrono::milliseconds lifetime = kLifetime);
  // Removes the files still waiting for their time: the process is ending, nobody reads them.
  ~TmpFiles();
  TmpFiles(const TmpFiles&) = delete;
  TmpFiles& operator=(const TmpFiles&) = delete;

  // The log lines of the removal carry `ctx`'s values.
  [[nodiscard]] base::Result<TmpFile> CreateTmpFile(const base::Context& ctx);

 private:
  std::string dir_;
  std::chrono::milliseconds lifetime_;
  Timer timer_;
};

// Reads a file from where its position stands; Close closes it.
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
