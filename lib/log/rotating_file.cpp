/*
 * Appends records to a log file and, when the next one would exceed the size limit, renames the
 * file to a timestamped backup and starts a new one. Write, Rotate and Close share the descriptor
 * and size under mu_. A rotation only sets a flag under cleanup_mu_; a background thread then
 * lists the directory, removes backups beyond the count or age limits and, if asked to, compresses
 * the rest. Backups are recognised by name alone, so FormatTime and ParseTime must stay inverses.
 */
#include "lib/log/rotating_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace lib::log {
namespace {

namespace fs = std::filesystem;
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

constexpr std::string_view kGzipSuffix = ".gz";
// 23 characters; ParseTime and the name match in CleanUp depend on this fixed width.
constexpr std::size_t kTimeLength = std::string_view("YYYY-MM-DDTHH-MM-SS.mmm").size();

std::string ErrnoText(int err) { return std::error_code(err, std::system_category()).message(); }

base::Error OpError(std::string_view op, std::string_view path, int err) {
  return base::Error::New(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void release() { fd_ = -1; }

 private:
  int fd_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes `path`; one that is already gone (another writer on the same file) is no failure.
base::Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OpError("remove", path, errno);
  return {};
}

// Creates the missing directories of `dir` with mode 0755 (less the umask), outermost first.
base::Error MakeDirectories(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return OpError("mkdir", partial.string(), errno);
    }
  }
  return {};
}

// Gives UTC with zero-padded fields, such as 2024-01-02T03-04-05.006. Flooring to the day first
// leaves a time of day that is not negative, even before 1970.
std::string FormatTime(Millis time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

// The number written in text[pos, pos + n), which must be all digits.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t n) {
  int value = 0;
  for (const char c : text.substr(pos, n)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The inverse of FormatTime; nullopt for anything else, impossible dates included.
std::optional<Millis> ParseTime(std::string_view text) {
  if (text.size() != kTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != '-' || text[16] != '-' || text[19] != '.') {
    return std::nullopt;
  }
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  const auto second = Digits(text, 17, 2), milli = Digits(text, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !milli) return std::nullopt;
  const std::chrono::year_month_day date(std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day)));
  // Digits alone would let 2023-02-30 or hour 24 through; date.ok() and the ranges reject them.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + std::chrono::milliseconds(*milli);
}

// Writes the gzip form of `source` beside it, then removes `source`. The compressed bytes go to a
// temporary file renamed into place when complete, so a ".gz" name never holds a partial file;
// on failure the original stays.
base::Error Compress(const std::string& source) {
  const std::string target = source + std::string(kGzipSuffix);
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return OpError("open", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return OpError("stat", source, errno);

  // mkostemp replaces the six X with a unique suffix. The file lies in the target's directory, so
  // the later rename can replace the target in one step.
  std::string temp = target + ".XXXXXX";
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return OpError("create temporary file for", target, errno);
  // Rotated logs stay as private as the log they came from.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) {
    const base::Error err = OpError("chmod", temp, errno);
    static_cast<void>(RemoveFile(temp));
    return err;
  }
  gzFile gz = ::gzdopen(out.get(), "wb");
  if (gz == nullptr) {
    static_cast<void>(RemoveFile(temp));
    return base::Error::New(fmt::format("compress {}: cannot start gzip stream", target));
  }
  out.release();  // gzclose closes it

  base::Error err;
  std::vector<char> buffer(1 << 16);
  while (!err) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = OpError("read", source, errno);
    } else if (n == 0) {
      break;
    } else if (::gzwrite(gz, buffer.data(), static_cast<unsigned>(n)) != n) {
      int code = Z_OK;
      err = base::Error::New(fmt::format("compress {}: {}", target, ::gzerror(gz, &code)));
    }
  }
  // gzclose writes out what is still buffered, so an error such as a full disk may show only here.
  // It also runs after an earlier error, to free the stream and the descriptor.
  const int closed = ::gzclose(gz);
  if (!err && closed == Z_ERRNO) err = OpError("write", temp, errno);
  if (!err && closed != Z_OK) {
    err = base::Error::New(fmt::format("compress {}: {}", target, ::zError(closed)));
  }
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) {
    err = base::Error::New(fmt::format("rename {} {}: {}", temp, target, ErrnoText(errno)));
  }
  if (err) {
    static_cast<void>(RemoveFile(temp));
    return err;
  }
  // Comes last, once the complete target is in place. If the process ends before this, both files
  // remain and a later CleanUp treats them as one backup.
  return RemoveFile(source);
}

// A rotated file, found by name: compressed, uncompressed, or both when a compression was cut
// short after its rename.
struct Backup {
  std::string path;  // without the gzip suffix
  bool plain = false;
  bool gzip = false;
};

}  // namespace

// Puts the time between stem and extension: logs/app.log becomes
// logs/app-2024-01-02T03-04-05.006.log, in the same directory, so a plain rename is enough to
// rotate.
std::string BackupName(std::string_view filename, std::chrono::system_clock::time_point when) {
  const fs::path path(filename);
  const std::string name = path.stem().string() + "-" +
                           FormatTime(std::chrono::floor<std::chrono::milliseconds>(when)) +
                           path.extension().string();
  return (path.parent_path() / name).string();
}

// The cleaner thread may run at once and uses the mutex, flag and options, so cleaner_ has to be
// initialised after them.
RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_(std::move(options)),
      cleaner_([this](std::stop_token stop) { CleanUpLoop(std::move(stop)); }) {}

// Stops the thread before the members it uses go away. A clean-up in progress is finished first,
// since join waits for it; one still pending is dropped, and a later rotation's directory scan
// makes up for it.
RotatingFile::~RotatingFile() {
  cleaner_.request_stop();
  cleaner_.join();
  static_cast<void>(Close());
}

base::Result<std::size_t> RotatingFile::Write(std::string_view record) {
  const auto length = static_cast<std::int64_t>(record.size());
  // A record is not split over files, so one that could not fit even an empty file is refused
  // before anything is opened or rotated.
  if (length > options_.max_size) {
    return base::Fail(base::Error::New(
        fmt::format("write length {} exceeds maximum file size {}", length, options_.max_size)));
  }
  std::lock_guard lock(mu_);
  // After Close or a failed rotation no file is open; the next write opens it again.
  if (fd_ < 0) {
    if (base::Error err = OpenExistingOrNew(length)) return base::Fail(err);
  } else if (size_ + length > options_.max_size) {
    if (base::Error err = RotateLocked()) return base::Fail(err);
  }
  const std::size_t written = base::WriteAll(fd_, record);
  size_ += static_cast<std::int64_t>(written);
  if (written < record.size()) return base::Fail(OpError("write", options_.filename, errno));
  return written;
}

base::Error RotatingFile::Rotate() {
  std::lock_guard lock(mu_);
  return RotateLocked();
}

base::Error RotatingFile::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return {};
  // fd_ becomes -1 before the result is looked at, so a failed close is not repeated on a number
  // that may since be reused.
  if (::close(std::exchange(fd_, -1)) != 0) return OpError("close", options_.filename, errno);
  return {};
}

base::Error RotatingFile::OpenExistingOrNew(std::int64_t write_length) {
  const int fd = ::open(options_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return OpenNew();
    return OpError("open", options_.filename, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const base::Error err = OpError("stat", options_.filename, errno);
    ::close(fd);
    return err;
  }
  fd_ = fd;
  size_ = st.st_size;
  // Here reaching the limit already rotates, while Write lets an open file fill up exactly. With a
  // limit of 100, a file of 90 and a record of 10, an open file takes the record; one just
  // reopened is rotated first.
  if (size_ + write_length >= options_.max_size) return RotateLocked();
  return {};
}

base::Error RotatingFile::OpenNew() {
  const fs::path path(options_.filename);
  if (path.has_parent_path()) {
    if (base::Error err = MakeDirectories(path.parent_path())) return err;
  }
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return OpError("open", options_.filename, errno);
  fd_ = fd;
  size_ = 0;
  return {};
}

// Closes the live file, renames it and opens a new one. The caller holds mu_. If the rename fails,
// no file is open, and the next Write starts over with OpenExistingOrNew.
base::Error RotatingFile::RotateLocked() {
  // A failed close leaves nothing to retry: the descriptor is released either way.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));

  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // Keeps backup times strictly increasing, even for two rotations in one millisecond or a clock
  // set back: if the last was .006 and now is .006 again, .007 is used.
  last_backup_time_ = std::max(now, last_backup_time_ + std::chrono::milliseconds(1));
  std::string backup = BackupName(options_.filename, last_backup_time_);
  // Another writer of the same file may have used this millisecond already.
  while (Exists(backup) || Exists(backup + std::string(kGzipSuffix))) {
    last_backup_time_ += std::chrono::milliseconds(1);
    backup = BackupName(options_.filename, last_backup_time_);
  }
  if (::rename(options_.filename.c_str(), backup.c_str()) == 0) {
    {
      // Taken while mu_ is held; the cleaner thread does not take mu_, so the two cannot block
      // each other. Setting the flag under this lock keeps the thread from missing the wake-up.
      std::lock_guard lock(cleanup_mu_);
      cleanup_pending_ = true;
    }
    cleanup_wanted_.notify_one();
  } else if (const int err = errno; err != ENOENT) {  // a missing file just starts afresh
    return base::Error::New(
        fmt::format("rename {} {}: {}", options_.filename, backup, ErrnoText(err)));
  }
  return OpenNew();
}

void RotatingFile::CleanUpLoop(std::stop_token stop) {
  std::unique_lock lock(cleanup_mu_);
  while (cleanup_wanted_.wait(lock, stop, [this] { return cleanup_pending_; }) &&
         !stop.stop_requested()) {
    // Cleared before the work, so a rotation during CleanUp sets it again and causes another pass;
    // several rotations in the meantime share one.
    cleanup_pending_ = false;
    // Rotations need this mutex, so writers would otherwise wait for the whole compression.
    lock.unlock();
    if (const base::Error err = CleanUp()) {
      fmt::print(stderr, "rotating file {}: clean-up failed: {}\n", options_.filename, err.Text());
    }
    lock.lock();
  }
}

// Finds the backups, decides from newest to oldest which to keep, then compresses the kept ones.
// It reads only options_ and the directory, so it runs without either mutex.
base::Error RotatingFile::CleanUp() const {
  const fs::path live(options_.filename);
  const fs::path dir = live.has_parent_path() ? live.parent_path() : fs::path(".");
  const std::string prefix = live.stem().string() + "-";
  const std::string extension = live.extension().string();
  // The live file's name is shorter than any rotated name, so it never matches.
  const auto match = [&](std::string_view name) -> std::optional<Millis> {
    // For app.log that is 4 + 23 + 4 = 31 characters: "app-", the time, ".log". The exact length
    // also keeps prefix and extension from overlapping.
    if (name.size() != prefix.size() + kTimeLength + extension.size() ||
        !name.starts_with(prefix) || !name.ends_with(extension)) {
      return std::nullopt;
    }
    return ParseTime(name.substr(prefix.size(), kTimeLength));
  };

  std::map<Millis, Backup> backups;  // oldest first
  std::error_code list_error;
  for (fs::directory_iterator it(dir, list_error), end; !list_error && it != end;
       it.increment(list_error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    const std::string filename = it->path().filename().string();
    std::string_view name = filename;
    bool gzip = false;
    std::optional<Millis> time = match(name);
    if (!time && name.ends_with(kGzipSuffix)) {
      name.remove_suffix(kGzipSuffix.size());
      time = match(name);
      gzip = true;
    }
    if (!time) continue;
    // Plain and compressed forms share a time, so they land in one entry and count as one backup.
    Backup& backup = backups[*time];
    backup.path = (dir / name).string();
    (gzip ? backup.gzip : backup.plain) = true;
  }
  // A partial listing is not acted on: nothing is removed or compressed.
  if (list_error) {
    return base::Error::New(
        fmt::format("read directory {}: {}", dir.string(), list_error.message()));
  }

  const auto oldest_kept = std::chrono::system_clock::now() - options_.max_age;
  base::Error errors;
  std::vector<std::string> to_compress;
  std::size_t kept = 0;
  for (auto it = backups.rbegin(); it != backups.rend(); ++it) {  // newest first
    const auto& [time, backup] = *it;
    // kept counts the newer backups already retained: with a limit of 3 and five backups, the two
    // oldest go. A limit of zero turns this test, or the age test below, off.
    const bool too_many =
        options_.max_backups > 0 && kept >= static_cast<std::size_t>(options_.max_backups);
    const bool too_old = options_.max_age.count() > 0 && time < oldest_kept;
    if (too_many || too_old) {
      if (backup.plain) errors = base::Join(errors, RemoveFile(backup.path));
      if (backup.gzip) {
        errors = base::Join(errors, RemoveFile(backup.path + std::string(kGzipSuffix)));
      }
      continue;
    }
    ++kept;
    // Also taken when the gzip form exists: the plain file is then compressed afresh and the
    // rename replaces the old target.
    if (options_.compress && backup.plain) to_compress.push_back(backup.path);
  }
  // Compress only after removing, so the space of removed files is free first.
  for (const std::string& path : to_compress) errors = base::Join(errors, Compress(path));
  return errors;
}

}  // namespace lib::log
