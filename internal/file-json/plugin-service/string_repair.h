#pragma once

// The platform reads a byte that is not UTF-8 inside a string as U+FFFD, and so an escaped
// surrogate without its pair; the parser refuses a whole document for either. Such documents are
// rare: one the checks refuse for its strings is repaired, a copy with U+FFFD in those places,
// and checked again. Outside strings an invalid byte stays a syntax error.

#include "base/context.h"
#include "base/error.h"
#include "internal/file-json/plugin-service/document_text.h"

namespace internal::file_json::plugin_service {

// `text` repaired, held where `text` is: in memory charged as growth of `text` for `ctx`'s
// request, or in a file beside it. Measured first, so that the copy takes its room once. Both are
// held until the caller lets `text` go.
[[nodiscard]] base::Result<DocumentText> RepairStrings(const base::Context& ctx,
                                                       DocumentText& text);

}  // namespace internal::file_json::plugin_service
