#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "base/memory_budget.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/arriving_text.h"
#include "internal/file-json/plugin-service/padded_buffer.h"
#include "lib/httpclient/client.h"

namespace internal::file_json::plugin_service {

// Reads `body` to its end into one buffer, sized at once when `length` (the announced length,
// -1 when unknown) says how much comes. The buffer is charged to `budget` for `ctx`'s request
// before it grows: a document the budget can never hold fails with its refusal (at once where the
// length was announced), one that does not fit now waits as the budget makes it. A body that
// starts like gzip (1f 8b) is inflated while it is read; a corrupt one fails. The pages of a large
// buffer are made ready on `pool` ahead of the download.
//
// With `arriving`, a walk reads the document meanwhile: a plain body of announced length lands in
// a buffer that does not move, and each block that arrives is handed over. In every other case
// (gzip, no length, a body longer than announced, a failure) the walk is abandoned before the
// buffer moves or is freed.
[[nodiscard]] base::Result<PaddedBuffer> ReadDocument(
    const base::Context& ctx, lib::httpclient::Body& body, std::int64_t length,
    base::MemoryBudget& budget, base::WorkPool& pool, ArrivingText* arriving = nullptr);

}  // namespace internal::file_json::plugin_service
