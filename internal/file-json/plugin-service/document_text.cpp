/*
 * Grows a text in memory and carries it over to a file once the budget refuses it for good.
 * Reserve and Room try memory first; a refusal that MayMove accepts leads to MoveToFile, and from
 * then on InFile() steers each call to the file. A writer fills the pointer Room gave and then
 * calls Commit with the count, before asking for Room again.
 */
#include "internal/file-json/plugin-service/document_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tools/logging/system-logger/system_logger.h"

namespace internal::file_json::plugin_service {

bool DocumentText::MayMove(const base::Error& err) const {
  const auto* refusal = err.As<base::MemoryRefusal>();
  return refusal != nullptr && refusal->never_fits && !spill_dir_.empty();
}

base::Error DocumentText::MoveToFile(const base::Context& ctx, std::size_t room) {
  auto file = DocumentFile::Create(spill_dir_, std::max(room, memory_.size()), file_stats_);
  if (!file) return file.error();
  // Slower than memory, and it takes disk: an operator wants to see it.
  ::tools::logging::system_logger::Get().InfofWithCtx(
      ctx,
      "plugin_service a document of {} bytes or more is held in a file in {}: the memory for "
      "documents can never hold it",
      room, spill_dir_);
  // The members change only after the copy succeeded, so a failed append leaves the text whole in
  // memory.
  if (base::Error err = file->Append(memory_.View())) return err;
  file_ = std::move(*file);
  memory_ = PaddedBuffer();  // its memory and its charge go
  return {};
}

base::Error DocumentText::Reserve(const base::Context& ctx, std::size_t bytes) {
  if (InFile()) return file_->MakeRoom(file_->size() + bytes);
  auto room = memory_.ChargedRoom(ctx, bytes);
  if (room) return {};
  if (!MayMove(room.error())) return room.error();
  return MoveToFile(ctx, memory_.size() + bytes);
}

base::Result<char*> DocumentText::Room(const base::Context& ctx, std::size_t n) {
  if (!InFile()) {
    auto room = memory_.ChargedRoom(ctx, n);
    if (room || !MayMove(room.error())) return room;
    if (base::Error err = MoveToFile(ctx, memory_.size() + n)) return base::Fail(err);
  }
  // Also reached right after a move. The block is reused and replaced only by a larger one, of 64
  // KiB at least; its old bytes are not kept, as Commit has already appended them.
  if (n > staged_room_) {
    staged_room_ = std::max(n, std::size_t{64} << 10);
    staged_ = std::make_unique_for_overwrite<char[]>(staged_room_);
  }
  return staged_.get();
}

base::Error DocumentText::Commit(std::size_t n) {
  if (!InFile()) {
    memory_.Commit(n);
    return {};
  }
  return file_->Append(std::string_view(staged_.get(), n));
}

void DocumentText::Clear() {
  // A text in a file stays there when emptied.
  if (InFile()) {
    file_->Clear();
  } else {
    memory_.Clear();
  }
}

}  // namespace internal::file_json::plugin_service
