/*
 * Keeps a document's text in an unnamed file that is written through its descriptor and read
 * through a shared, read-only mapping. Append asks MakeRoom for space when the text outgrows it;
 * MakeRoom extends the file and then replaces the mapping, so a pointer from data() holds only
 * until the next growth. size_ never exceeds room_, and the mapping runs kPadding bytes past
 * room_.
 */
#include "internal/file-json/plugin-service/document_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/unlinked_file.h"

namespace internal::file_json::plugin_service {
namespace {

std::size_t PageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

base::Error SystemError(std::string_view what, int error) {
  return base::Error::New(fmt::format("{}: {}", what, std::system_category().message(error)));
}

}  // namespace

std::string DiskRefusal::Text() const {
  return fmt::format(
      "a document of {} bytes fits neither in the memory documents may take nor in {}: {}", wanted,
      dir, why);
}

// The source is left with null pointers and zero sizes, so its destructor unmaps nothing and takes
// nothing off the figures.
DocumentFile::DocumentFile(DocumentFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      stats_(std::exchange(other.stats_, nullptr)),
      fd_(std::move(other.fd_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      released_(std::exchange(other.released_, 0)) {}

DocumentFile& DocumentFile::operator=(DocumentFile&& other) noexcept {
  if (this != &other) {
    // Goes first, while room_ still gives the length to unmap and to take off the figures.
    Close();
    dir_ = std::move(other.dir_);
    stats_ = std::exchange(other.stats_, nullptr);
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void DocumentFile::Close() {
  Unmap();
  if (stats_ != nullptr && fd_.Valid()) {
    stats_->files.fetch_sub(1);
    // Undoes what Create and MakeRoom added: room grown from 0 to 1000 and then to 1500 bytes has
    // added kPadding + 1000 + 500.
    stats_->disk_bytes.fetch_sub(room_ + kPadding);
  }
  fd_ = base::ScopedFd();
  room_ = size_ = released_ = 0;
}

base::Result<DocumentFile> DocumentFile::Create(const std::string& dir, std::size_t room,
                                                DocumentFileStats* stats) {
  auto fd = base::CreateUnlinkedFile(dir);
  if (!fd) return base::Fail(fd.error());
  DocumentFile file;
  file.dir_ = dir;
  file.fd_ = std::move(*fd);
  if (stats != nullptr) {
    stats->files.fetch_add(1);
    stats->files_total.fetch_add(1);
    stats->disk_bytes.fetch_add(kPadding);  // the room of an empty file
  }
  file.stats_ = stats;
  // On failure `file` is destroyed on return, and Close takes its counts off again, all but
  // files_total.
  if (base::Error err = file.MakeRoom(room)) return base::Fail(err);
  return file;
}

base::Error DocumentFile::MakeRoom(std::size_t room) {
  if (data_ != nullptr && room <= room_) return {};
  const std::size_t bytes = room + kPadding;
  // A length beyond the free space is refused before any of it is taken: on a tmpfs, taking it
  // would take memory until the file system is full.
  if (auto free = base::FreeBytes(dir_); free && bytes - room_ > *free) {
    return Refused(room, fmt::format("{} bytes free", *free));
  }
  // Taken on the disk now, so that a full disk shows before the download rather than in the
  // middle of it (and never as a fault on a page of the mapping).
  if (const int err = ::posix_fallocate(fd_.Get(), 0, static_cast<off_t>(bytes)); err != 0) {
    // posix_fallocate returns its error instead of setting errno. Only a lack of space counts as a
    // refusal.
    if (err == ENOSPC || err == EFBIG) return Refused(room, std::system_category().message(err));
    return SystemError(fmt::format("make room for {} bytes in {}", bytes, dir_), err);
  }
  void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd_.Get(), 0);
  if (mapped == MAP_FAILED) return SystemError("map the document", errno);
  // The old mapping goes only once the new one stands, so a failed mmap leaves the text readable.
  // room_ must still be the old length here.
  Unmap();
  if (stats_ != nullptr) stats_->disk_bytes.fetch_add(room - room_);
  data_ = static_cast<char*>(mapped);
  room_ = room;
  released_ = 0;
  // Read in order, once for the checks and once for the rows: the kernel reads ahead and lets go
  // behind.
  (void)::madvise(mapped, bytes, MADV_SEQUENTIAL);
  return {};
}

void DocumentFile::Unmap() {
  if (data_ != nullptr) ::munmap(std::exchange(data_, nullptr), room_ + kPadding);
}

base::Error DocumentFile::Append(std::string_view bytes) {
  // With 1000 bytes of room and 900 in use, 200 more need 1100, and the room becomes 1500: growing
  // by at least half spares small appends a new mapping each time.
  if (bytes.size() > room_ - size_) {
    if (base::Error err = MakeRoom(std::max(size_ + bytes.size(), room_ + room_ / 2))) {
      return err;
    }
  }
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_.Get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == ENOSPC) {
        return Refused(size_ + bytes.size(), std::system_category().message(ENOSPC));
      }
      return SystemError(fmt::format("write the document in {}", dir_), errno);
    }
    // A write may take only part of the bytes; the loop goes on with the rest, and size_ +
    // bytes.size() stays the whole length wanted.
    size_ += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Error DocumentFile::Refused(std::size_t wanted, std::string why) {
  if (stats_ != nullptr) stats_->refused_total.fetch_add(1);
  return base::Error::Of(DiskRefusal{.dir = dir_, .wanted = wanted, .why = std::move(why)});
}

void DocumentFile::ReleaseBefore(std::size_t offset) {
  const std::size_t page = PageSize();
  // Rounded down to a whole page, so that the page holding `offset` stays: with pages of 4096
  // bytes, 10000 gives 8192. This also keeps released_ page-aligned, as madvise needs its start to
  // be.
  const std::size_t end = std::min(offset, size_) / page * page;
  if (data_ == nullptr || end <= released_) return;
  (void)::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  (void)::posix_fadvise(fd_.Get(), static_cast<off_t>(released_),
                        static_cast<off_t>(end - released_), POSIX_FADV_DONTNEED);
  released_ = end;
}

}  // namespace internal::file_json::plugin_service
