#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace lib::log {

struct RotatingFileOptions {
  std::string filename;                 // the log file path
  std::int64_t max_size = 524'288'000;  // bytes; a write never makes the file larger
  int max_backups = 3;                  // rotated files kept at most; 0 or less keeps all
  std::chrono::hours max_age{28 * 24};  // older rotated files are deleted; 0 or less keeps all
  bool compress = true;                 // gzip rotated files (suffix ".gz")
};

// The name a file is rotated to at `when` (UTC, milliseconds): directory, base name, "-", the
// time, extension. "/var/log/app.log" at 10:11:12.345 on 4 March 2025 becomes
// "/var/log/app-2025-03-04T10-11-12.345.log"; compression adds ".gz".
std::string BackupName(std::string_view filename, std::chrono::system_clock::time_point when);

// A log file that rotates by size and keeps a bounded set of rotated files.
//
// The file is opened on the first write: an existing file is appended to, unless that write would
// bring it to max_size or more, in which case it is rotated first; a missing file is created with
// mode 0600 and missing directories with mode 0755. A write that would make the file larger than
// max_size rotates first; a record larger than max_size is refused. Writes and rotations are
// serialised; each record goes out whole, so concurrent writers never interleave.
//
// After each rotation a background task compresses rotated files and deletes those beyond
// max_backups (oldest first, compressed or not) or older than max_age. Rotated files are
// recognised by their name alone; the live file and any other file are never touched. Clean-up
// failures have no caller to go to and are reported on standard error.
class RotatingFile {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  // Closes the file and stops the background task; a running clean-up finishes first.
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes one record in one piece and returns its length. After a failed open or write the next
  // call tries again.
  [[nodiscard]] base::Result<std::size_t> Write(std::string_view record);
  // Rotates now, whatever the size; creates the file when it is missing.
  base::Error Rotate();
  // Closes the file; a later write opens it again.
  base::Error Close();

 private:
  base::Error OpenExistingOrNew(std::int64_t write_length);
  base::Error OpenNew();
  base::Error RotateLocked();
  void CloseLocked();
  void CleanUpLoop(std::stop_token stop);
  base::Error CleanUp() const;

  const RotatingFileOptions options_;

  std::mutex mu_;  // guards the open file and its size
  int fd_ = -1;
  std::int64_t size_ = 0;
  // Backup times only go forward, so fast rotations neither collide nor reorder.
  std::chrono::sys_time<std::chrono::milliseconds> last_backup_time_{};

  std::mutex cleanup_mu_;
  std::condition_variable_any cleanup_wanted_;
  bool cleanup_pending_ = false;  // several rotations during one clean-up coalesce into one more
  std::jthread cleaner_;          // last: starts once everything above exists
};

}  // namespace lib::log
