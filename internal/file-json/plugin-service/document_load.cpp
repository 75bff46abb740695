/*
 * Starts the walk of a long document before reading it, then takes the walk's result or decodes
 * the text anew.
 */
#include "internal/file-json/plugin-service/document_load.h"

#include <utility>

#include "internal/file-json/plugin-service/document_check.h"
#include "internal/file-json/plugin-service/document_reader.h"

namespace internal::file_json::plugin_service {

// The walk uses members that are about to be destroyed, so it has to end first.
DocumentLoad::~DocumentLoad() { arriving_.AwaitWalk(); }

base::Result<std::size_t> DocumentLoad::Read(const base::Context& ctx, base::Reader& body,
                                             std::int64_t length) {
  // The test for a positive length comes before the cast, which would turn -1 into a huge number.
  const bool walk = length > 0 && static_cast<std::uint64_t>(length) >= walk_from_;
  if (walk) {
    walk_.emplace(DecodeArriving(arriving_, false, pool_));
    arriving_.StartWalk(walk_->Handle());
  }
  auto text = ReadDocument(ctx, body, length, homes_, pool_, walk ? &arriving_ : nullptr);
  if (!text) return base::Fail(text.error());
  text_ = std::move(*text);  // the bytes stay where the walk reads them
  return text_.size();
}

base::Result<JSONScheme> DocumentLoad::Decode(const base::Context& ctx) {
  if (walk_) {
    // The result can be taken only once the coroutine has finished.
    arriving_.AwaitWalk();
    base::Result<DecodedParts> walked = walk_->Take();
    if (walked) return JSONScheme(std::move(text_), std::move(*walked));
    // Where the walk could not finish on this text, the decoding starts over.
    const bool final = !(walked.error().Is(kArrivalAbandoned) || NeedsRepair(walked.error()));
    // Other errors are the document's own. After these two, text_ is still whole for the decoding
    // below, which also serves documents that were not walked.
    if (final) return base::Fail(walked.error());
  }
  return DecodeDocument(ctx, std::move(text_), pool_);
}

}  // namespace internal::file_json::plugin_service
