#pragma once

// A document's text in a file rather than in the process's memory, for a document larger than the
// memory documents may take. The file has no name, so that nothing of it outlives the process,
// even one that dies; it is written as the document downloads and read through a read-only
// mapping. So the page cache holds its pages, and the kernel can drop those already read: the
// process's own memory holds none of the document.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_fd.h"
#include "internal/file-json/plugin-service/padded_buffer.h"

namespace internal::file_json::plugin_service {

// A document that fits neither in the memory documents may take nor on the file system of the
// directory for the files of such documents.
struct DiskRefusal {
  std::string dir;
  std::size_t wanted = 0;  // bytes of the document, as far as they are known
  std::string why;         // the file system's answer

  std::string Text() const;
};

// What documents hold in files, for the service's metrics.
struct DocumentFileStats {
  std::atomic<std::uint64_t> files{0};          // open now
  std::atomic<std::uint64_t> disk_bytes{0};     // taken on the disk by them now
  std::atomic<std::uint64_t> files_total{0};    // ever opened
  std::atomic<std::uint64_t> refused_total{0};  // documents refused with a DiskRefusal
};

class DocumentFile {
 public:
  // Zeros past the text that a parser may read, as in memory.
  static constexpr std::size_t kPadding = PaddedBuffer::kPadding;

  DocumentFile() = default;
  DocumentFile(DocumentFile&& other) noexcept;
  DocumentFile& operator=(DocumentFile&& other) noexcept;
  ~DocumentFile() { Close(); }

  // A new file in `dir` with room for `room` bytes of text, taken on the disk at once: fails with
  // a DiskRefusal where the file system has not that much free, before a byte is written. The
  // file is counted in `stats`, if given, which outlive it.
  [[nodiscard]] static base::Result<DocumentFile> Create(const std::string& dir, std::size_t room,
                                                         DocumentFileStats* stats = nullptr);

  // Room for `room` bytes of text in all, taken on the disk at once (data() may move); fails as
  // Create does.
  [[nodiscard]] base::Error MakeRoom(std::size_t room);
  // Appends `bytes` to the text, making room where they go past it (data() may then move). Fails
  // with a DiskRefusal when the disk is full, else with the system's error.
  [[nodiscard]] base::Error Append(std::string_view bytes);
  // Empty again, keeping the room.
  void Clear() { size_ = 0; }

  // The text, and how many bytes at data() may be read: the text, the room made for more and the
  // padding, all in the mapping.
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t readable() const { return data_ == nullptr ? 0 : room_ + kPadding; }
  std::string_view View() const { return {data_, size_}; }
  const std::string& Dir() const { return dir_; }

  // The text before `offset` will not be read again: its pages go from the mapping and, once
  // written back, from the page cache.
  void ReleaseBefore(std::size_t offset);

 private:
  void Unmap();
  // The file goes, and leaves the figures.
  void Close();
  base::Error Refused(std::size_t wanted, std::string why);

  std::string dir_;
  DocumentFileStats* stats_ = nullptr;
  base::ScopedFd fd_;
  char* data_ = nullptr;  // mapped read-only, room_ + kPadding bytes
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  std::size_t released_ = 0;  // pages below this were let go
};

}  // namespace internal::file_json::plugin_service
