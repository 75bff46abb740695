#pragma once

// Reading a source document from storage and decoding it. A large document is walked and checked
// on the pool while it downloads, as far as it has arrived, so that little of the decoding is left
// once the last byte is in; a small one, or one that cannot be walked in place (gzip, no announced
// length), is decoded once it is read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/memory_budget.h"
#include "base/task.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/arriving_text.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/document_text.h"

namespace internal::file_json::plugin_service {

class DocumentLoad {
 public:
  // Documents announced at least this long are walked while they download: below it, the walk is
  // over in about the time a pool thread takes to wake.
  static constexpr std::size_t kWalkWhileReadingFrom = std::size_t{1} << 20;

  // The document is held in `homes`; the walk and the checks run on `pool`. The budget of `homes`
  // and `pool` outlive this. `least_growth` as ArrivingText takes it.
  DocumentLoad(DocumentHomes homes, base::WorkPool& pool,
               std::size_t walk_while_reading_from = kWalkWhileReadingFrom,
               std::size_t least_growth = ArrivingText::kLeastGrowth)
      : homes_(std::move(homes)),
        pool_(pool),
        walk_from_(walk_while_reading_from),
        arriving_(pool, least_growth) {}
  // Waits for the walk, if one runs.
  ~DocumentLoad();
  DocumentLoad(const DocumentLoad&) = delete;
  DocumentLoad& operator=(const DocumentLoad&) = delete;

  // Reads the document from `body`, whose announced length is `length` (-1 when unknown), for
  // `ctx`'s request, as ReadDocument does; its size in bytes. Called once.
  [[nodiscard]] base::Result<std::size_t> Read(const base::Context& ctx, base::Reader& body,
                                               std::int64_t length);
  // The document read, decoded as DecodeDocument does: the walk's result where it walked this very
  // text, else decoded now. Called once, after Read succeeded. Throws what the walk threw.
  [[nodiscard]] base::Result<JSONScheme> Decode(const base::Context& ctx);

 private:
  const DocumentHomes homes_;
  base::WorkPool& pool_;
  const std::size_t walk_from_;
  DocumentText text_;
  ArrivingText arriving_;
  std::optional<base::Task<base::Result<DecodedParts>>> walk_;  // reads arriving_
};

}  // namespace internal::file_json::plugin_service
