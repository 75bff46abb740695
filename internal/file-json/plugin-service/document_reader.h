#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/memory_budget.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/arriving_text.h"
#include "internal/file-json/plugin-service/document_text.h"

namespace internal::file_json::plugin_service {

// Reads `body` to its end into one text, sized at once when `length` (the announced length, -1
// when unknown) says how much comes. The text is held in memory charged to the budget of `homes`
// for `ctx`'s request, before it grows; one that does not fit now waits as the budget makes it.
// A document the budget can never hold goes into a file in the spill directory of `homes` (at
// once where the length was announced, else once it grows that large), or, where there is none or
// its disk is too full, fails (at once where the length was announced). A body that starts like
// gzip (1f 8b) is inflated while it is read; a corrupt one fails. The pages of a large buffer in
// memory are made ready on `pool` ahead of the download.
//
// With `arriving`, a walk reads the document meanwhile: a plain body of announced length lands in
// a text that does not move, and each block that arrives is handed over. In every other case
// (gzip, no length, a body longer than announced, a failure) the walk is abandoned before the
// text moves or goes.
[[nodiscard]] base::Result<DocumentText> ReadDocument(const base::Context& ctx, base::Reader& body,
                                                      std::int64_t length,
                                                      const DocumentHomes& homes,
                                                      base::WorkPool& pool,
                                                      ArrivingText* arriving = nullptr);

}  // namespace internal::file_json::plugin_service
