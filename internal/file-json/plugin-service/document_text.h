#pragma once

// The text of a source document in one of its two homes: a buffer in memory charged to the memory
// budget, the fast way, for every document that fits; or a file (DocumentFile) for one the budget
// can never hold. A text starts in memory and moves to a file once, where the budget refuses it
// for good; readers see one contiguous text with padding past its end either way.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/memory_budget.h"
#include "internal/file-json/plugin-service/document_file.h"
#include "internal/file-json/plugin-service/padded_buffer.h"

namespace internal::file_json::plugin_service {

// Where documents are held: memory charged to `budget`, and, for a document the budget can never
// hold, a file in `spill_dir` (empty: such a document is refused), counted in `file_stats` where
// given.
struct DocumentHomes {
  base::MemoryBudget& budget;
  std::string spill_dir;
  DocumentFileStats* file_stats = nullptr;
};

class DocumentText {
 public:
  DocumentText() = default;
  // A text in memory, whatever its size (tests, repaired copies).
  DocumentText(PaddedBuffer buffer) : memory_(std::move(buffer)) {}  // NOLINT: a text is one
  // A text in a file, counted in `file_stats` where given.
  explicit DocumentText(DocumentFile file, DocumentFileStats* file_stats = nullptr)
      : file_(std::move(file)), file_stats_(file_stats) {}
  // An empty text whose memory is charged to `grant`; one that can never fit under the budget
  // moves to a file as `homes` say.
  DocumentText(base::MemoryBudget::Grant grant, const DocumentHomes& homes)
      : memory_(std::move(grant)), spill_dir_(homes.spill_dir), file_stats_(homes.file_stats) {}
  DocumentText(DocumentText&&) noexcept = default;
  DocumentText& operator=(DocumentText&&) noexcept = default;

  // Room for `bytes` more in all, taken now: memory charged to the budget (waiting as it makes
  // it), or room on the disk. Fails with the budget's refusal, a DiskRefusal, or the system's
  // error; data() may move.
  [[nodiscard]] base::Error Reserve(const base::Context& ctx, std::size_t bytes);
  // Where up to `n` more bytes may be written, reserved as Reserve does; Commit makes them text.
  // In a file they wait in memory until Commit writes them: `n` is a block, not a document.
  [[nodiscard]] base::Result<char*> Room(const base::Context& ctx, std::size_t n);
  [[nodiscard]] base::Error Commit(std::size_t n);
  // Empty again, keeping the room.
  void Clear();

  bool InFile() const { return file_.has_value(); }
  // Where a text goes that cannot stay in memory; empty for one that must. And what counts it.
  const std::string& SpillDir() const { return InFile() ? file_->Dir() : spill_dir_; }
  DocumentFileStats* FileStats() const { return file_stats_; }
  // The text in memory, or null in a file.
  PaddedBuffer* Memory() { return InFile() ? nullptr : &memory_; }

  const char* data() const { return InFile() ? file_->data() : memory_.data(); }
  std::size_t size() const { return InFile() ? file_->size() : memory_.size(); }
  // The bytes at data() a reader may read: the text, its room and the padding.
  std::size_t readable() const { return InFile() ? file_->readable() : memory_.allocated(); }
  std::string_view View() const { return {data(), size()}; }

  // The text before `offset` will not be read again: a file's pages may go from the page cache.
  // Nothing changes for a text in memory.
  void ReleaseBefore(std::size_t offset) const {
    if (InFile()) file_->ReleaseBefore(offset);
  }

 private:
  // The text so far moves into a file with room for `room` bytes, and `ctx`'s request logs it;
  // its memory goes.
  base::Error MoveToFile(const base::Context& ctx, std::size_t room);
  // Whether `err` is the budget's refusal of a document that can never fit, and there is a
  // directory to move it to.
  bool MayMove(const base::Error& err) const;

  PaddedBuffer memory_;
  mutable std::optional<DocumentFile> file_;  // mutable: letting go of pages changes no byte
  std::string spill_dir_;
  DocumentFileStats* file_stats_ = nullptr;
  std::unique_ptr<char[]> staged_;  // bytes on their way into the file
  std::size_t staged_room_ = 0;
};

}  // namespace internal::file_json::plugin_service
