/*
 * Creates temporary files under unused random names and takes each name off the disk again.
 * CreateTmpFile checks the free space, opens the file, enters its path in a LiveFiles set and sets
 * a timer task for it. That set is shared by the TmpFiles, the TmpFile handed out and the timer
 * task: whichever erases the path first does the unlink, and the others then find nothing to do.
 * FileStream reads through the open descriptor, so the content does not depend on the name.
 */
#include "internal/export-tools/tmp_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unlinked_file.h"
#include "tools/logging/system-logger/system_logger.h"

namespace internal::export_tools {
namespace {

namespace system_logger = tools::logging::system_logger;

// Names are drawn until one is free, as a name taken by another file is no failure.
constexpr int kNameAttempts = 10000;

std::string ErrnoText(std::string_view op, const std::string& path, int error) {
  return std::string(op) + " " + path + ": " + std::system_category().message(error);
}

std::string RandomName() {
  // Each thread has its own generator, so no lock is needed. Its 32-bit numbers give names from
  // "0" to "4294967295"; clashes are left to the exclusive open.
  thread_local std::mt19937 random{std::random_device{}()};
  return std::to_string(static_cast<std::uint32_t>(random()));
}

}  // namespace

// The names of the files still there, so that each is removed once: by its holder, by its time or
// at the end, whichever comes first.
class LiveFiles {
 public:
  void Add(const std::string& path) {
    std::lock_guard lock(mu_);
    paths_.insert(path);
  }

  // Removes `path` if it is still there; its log line carries `ctx`'s values.
  void Remove(const base::Context& ctx, const std::string& path) {
    {
      std::lock_guard lock(mu_);
      // Erasing is the claim to the file: of two callers with the same path, one gets 1 back and
      // goes on to the unlink. The lock ends before the system call and the log line, so neither
      // holds up other users of the set.
      if (paths_.erase(path) == 0) return;
    }
    if (::unlink(path.c_str()) == 0) {
      system_logger::Get().InfolnWithCtx(ctx, "use_case - CreateTmpFile deleted file:", path);
    } else {
      system_logger::Get().ErrorfWithCtx(ctx, "use_case - CreateTmpFile Remove failed: {}",
                                         ErrnoText("remove", path, errno));
    }
  }

  // Removes every file still there, with one line for all.
  void RemoveAll(const std::string& dir) {
    std::vector<std::string> paths;
    {
      std::lock_guard lock(mu_);
      // Copied and emptied under one lock, so a holder or timer task that comes later finds its
      // path gone and does nothing.
      paths.assign(paths_.begin(), paths_.end());
      paths_.clear();
    }
    if (paths.empty()) return;
    std::size_t failed = 0;
    std::string first_failure;
    for (const std::string& path : paths) {
      if (::unlink(path.c_str()) == 0) continue;
      // Just the first failure's text is kept. With 5 paths of which 2 fail, the lines report 3
      // deleted and 2 failed.
      if (failed++ == 0) first_failure = ErrnoText("remove", path, errno);
    }
    const base::Context none = base::Context::Background();
    system_logger::Get().InfofWithCtx(none, "use_case - CreateTmpFile deleted {} files left in {}",
                                      paths.size() - failed, dir);
    if (failed > 0) {
      system_logger::Get().ErrorfWithCtx(none,
                                         "use_case - CreateTmpFile Remove failed for {} files, "
                                         "the first: {}",
                                         failed, first_failure);
    }
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return paths_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::string> paths_;  // guarded by mu_
};

TmpFile& TmpFile::operator=(TmpFile&& other) noexcept {
  if (this != &other) {
    // The file held so far gives up its name first, while its own path, set and context are still
    // in place. Moving `live_` leaves the other's null, so its destructor removes nothing.
    RemoveName();
    fd = std::move(other.fd);
    path = std::move(other.path);
    live_ = std::move(other.live_);
    ctx_ = std::move(other.ctx_);
  }
  return *this;
}

void TmpFile::RemoveName() {
  // A null `live_` makes a second call do nothing. `path` keeps its text, which later error
  // messages still use.
  if (live_) std::exchange(live_, nullptr)->Remove(ctx_, path);
}

TmpFiles::TmpFiles(std::string dir, std::chrono::milliseconds lifetime,
                   std::uint64_t least_free_bytes)
    : dir_(base::TemporaryDirectory(dir)),
      lifetime_(lifetime),
      least_free_bytes_(least_free_bytes),
      live_(std::make_shared<LiveFiles>()) {}

TmpFiles::~TmpFiles() { live_->RemoveAll(dir_); }

base::Result<TmpFile> TmpFiles::CreateTmpFile(const base::Context& ctx) {
  // Where the file system cannot tell, the open decides.
  if (auto free = base::FreeBytes(dir_); free && *free < least_free_bytes_) {
    return base::Fail(
        base::Wrap(base::Error::New(fmt::format("{} has {} bytes free: {}", dir_, *free,
                                                std::system_category().message(ENOSPC))),
                   "use_case - CreateTmpFile CreateTemp failed"));
  }
  // Attempts 0 to 9999 draw again when the name is taken; the one after that reports EEXIST like
  // any other error.
  for (int attempt = 0;; ++attempt) {
    std::string path = (std::filesystem::path(dir_) / RandomName()).string();
    // O_EXCL makes the test for an existing name and the creation one step, so two creators cannot
    // end up with the same file.
    base::ScopedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      if (errno == EEXIST && attempt < kNameAttempts) continue;
      return base::Fail(base::Wrap(base::Error::New(ErrnoText("open", path, errno)),
                                   "use_case - CreateTmpFile CreateTemp failed"));
    }
    // Entered before the task is set and the TmpFile made, because Remove ignores a path that is
    // not in the set.
    live_->Add(path);
    // The bound for a file whose holder keeps it: the name goes at its time in any case.
    timer_.Schedule(Timer::Clock::now() + lifetime_,
                    [live = live_, ctx, path] { live->Remove(ctx, path); });
    return TmpFile(std::move(fd), std::move(path), live_, ctx);
  }
}

std::size_t TmpFiles::Live() const { return live_->Size(); }

base::Result<std::size_t> FileStream::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(file_.fd.Get(), buffer, size);
    // 0 means the end of the file and is returned as a success; a read interrupted by a signal is
    // repeated.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::Fail(base::Error::New(ErrnoText("read", file_.path, errno)));
  }
}

base::Error FileStream::Close() {
  const int closed = file_.fd.Close();
  // Saved before RemoveName, whose unlink and logging may change errno.
  const int error = errno;
  file_.RemoveName();
  if (closed != 0) return base::Error::New(ErrnoText("close", file_.path, error));
  return {};
}

base::Error Rewind(const TmpFile& file) {
  if (::lseek(file.fd.Get(), 0, SEEK_SET) == 0) return {};
  return base::Error::New(ErrnoText("seek", file.path, errno));
}

}  // namespace internal::export_tools
