/*
 * Walks a JSON text, tracking whether it is inside quotes, and hands out pieces that together form
 * the repaired copy. RepairStrings makes this walk twice over the same view: the first pass adds
 * up the piece sizes, the second writes the pieces. They go to a charged buffer when the text is
 * in memory, otherwise to a file.
 */
#include "internal/file-json/plugin-service/string_repair.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/json_escape.h"
#include "base/utf8.h"

namespace internal::file_json::plugin_service {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Calls `put` with the pieces of `in` repaired; everything else is copied.
template <class Put>
void ForEachRepairedPiece(std::string_view in, Put put) {
  bool in_string = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (!in_string || c == '"') {
      // Flips at a quote and otherwise keeps its value; an escaped quote is consumed with its
      // backslash below.
      in_string = in_string != (c == '"');
      put(in.substr(i++, 1));
    } else if (c == '\\') {
      const base::JsonEscape escape = base::ReadJsonEscape(in, i);
      // At least 1, so that the loop advances; at most what is left, so that an escape cut off by
      // the end of the text stays in range.
      const std::size_t length = std::clamp<std::size_t>(escape.length, 1, in.size() - i);
      // A pair is copied whole, so that its low half is not taken for a lone one.
      put(escape.lone_surrogate ? base::kReplacementEscape : in.substr(i, length));
      i += length;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      put(in.substr(i++, 1));
    } else {
      char32_t code = 0;
      const std::size_t length = base::DecodeUtf8(in.substr(i), code);
      put(length == 0 ? kReplacementUtf8 : in.substr(i, length));
      // Length 0 still steps over one byte, so two undecodable bytes in a row become two U+FFFD: 2
      // bytes grow to 6.
      i += std::max<std::size_t>(length, 1);
    }
  }
}

}  // namespace

base::Result<DocumentText> RepairStrings(const base::Context& ctx, DocumentText& text) {
  std::size_t size = 0;
  ForEachRepairedPiece(text.View(), [&size](std::string_view piece) { size += piece.size(); });
  if (PaddedBuffer* memory = text.Memory()) {
    // Charged before anything is copied, so a refusal returns with `text` untouched.
    auto grant = memory->ChargeBeside(ctx, PaddedBuffer::AllocatedFor(size));
    if (!grant) return base::Fail(grant.error());
    PaddedBuffer out(std::move(*grant));
    if (auto room = out.ChargedRoom(ctx, size); !room) return base::Fail(room.error());
    ForEachRepairedPiece(text.View(), [&out](std::string_view piece) { out.Append(piece); });
    return DocumentText(std::move(out));
  }
  auto file = DocumentFile::Create(text.SpillDir(), size, text.FileStats());
  if (!file) return base::Fail(file.error());
  // The pieces are mostly a byte or three: they go to the file in blocks.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::string block;
  block.reserve(kBlock);
  base::Error failed;
  ForEachRepairedPiece(text.View(), [&](std::string_view piece) {
    block.append(piece);
    if (block.size() >= kBlock && !failed) {
      failed = file->Append(block);
      block.clear();
    }
  });
  // The last, partly filled block; skipped after a failure, which is then returned below.
  if (!failed) failed = file->Append(block);
  if (failed) return base::Fail(failed);
  return DocumentText(std::move(*file), text.FileStats());
}

}  // namespace internal::file_json::plugin_service
