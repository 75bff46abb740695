#include "internal/export-tools/tmp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "tools/logging/system-logger/system_logger.h"

namespace internal::export_tools {
namespace {

namespace system_logger = ::tools::logging::system_logger;

// Names are drawn until one is free, as a name taken by another file is no failure.
constexpr int kNameAttempts = 10000;

std::string ErrnoText(std::string_view op, const std::string& path, int error) {
  return std::string(op) + " " + path + ": " + std::system_category().message(error);
}

// $TMPDIR, else /tmp.
std::string SystemTemporaryDirectory() {
  std::error_code error;
  std::string dir = std::filesystem::temp_directory_path(error).string();
  return error ? "/tmp" : dir;
}

std::string RandomName() {
  thread_local std::mt19937 random{std::random_device{}()};
  return std::to_string(static_cast<std::uint32_t>(random()));
}

void Remove(const base::Context& ctx, const std::string& path) {
  if (::unlink(path.c_str()) == 0) {
    system_logger::Get().InfolnWithCtx(ctx, "use_case - CreateTmpFile deleted file:", path);
  } else {
    system_logger::Get().ErrorfWithCtx(ctx, "use_case - CreateTmpFile Remove failed: {}",
                                       ErrnoText("remove", path, errno));
  }
}

}  // namespace

TmpFiles::TmpFiles(std::string dir, std::chrono::milliseconds lifetime)
    : dir_(dir.empty() ? SystemTemporaryDirectory() : std::move(dir)), lifetime_(lifetime) {}

TmpFiles::~TmpFiles() { timer_.RunPendingNow(); }

base::Result<TmpFile> TmpFiles::CreateTmpFile(const base::Context& ctx) {
  for (int attempt = 0;; ++attempt) {
    std::string path = (std::filesystem::path(dir_) / RandomName()).string();
    base::ScopedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      if (errno == EEXIST && attempt < kNameAttempts) continue;
      return base::Fail(base::Wrap(base::Error::New(ErrnoText("open", path, errno)),
                                   "use_case - CreateTmpFile CreateTemp failed"));
    }
    timer_.Schedule(Timer::Clock::now() + lifetime_, [ctx, path] { Remove(ctx, path); });
    return TmpFile{.fd = std::move(fd), .path = std::move(path)};
  }
}

base::Result<std::size_t> FileStream::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(file_.fd.Get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::Fail(base::Error::New(ErrnoText("read", file_.path, errno)));
  }
}

base::Error FileStream::Close() {
  if (file_.fd.Close() != 0) return base::Error::New(ErrnoText("close", file_.path, errno));
  return {};
}

base::Error Rewind(const TmpFile& file) {
  if (::lseek(file.fd.Get(), 0, SEEK_SET) == 0) return {};
  return base::Error::New(ErrnoText("seek", file.path, errno));
}

}  // namespace internal::export_tools
