#pragma once

// The export document: the column names, the column types, then one object per row, members in
// ascending byte order of their names; each piece ends with a line feed.

#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/work_pool.h"
#include "internal/plugin-use-case/exporter.h"

namespace internal::file_json::plugin_use_case {

namespace puc = ::internal::plugin_use_case;

// Writes the head of the document: the columns and field_types pieces.
[[nodiscard]] base::Error fillBufferWithMetadata(base::BufferedWriter& out,
                                                 const std::vector<puc::ColumnInfo>& columns);

// Writes one document into `sink` from the rows of `rows`, to the last, letting the source encode
// rows ahead on `pool`. A row of the wrong length ends the document there with
// ColumnNumberMismatchError; rows before it stay.
[[nodiscard]] base::Error exportTo(base::Writer& sink, const std::vector<puc::ColumnInfo>& columns,
                                   puc::RowSource& rows, base::WorkPool& pool);

}  // namespace internal::file_json::plugin_use_case
