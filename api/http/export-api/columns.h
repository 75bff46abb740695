#pragma once

// The column list, the first value of a row stream.

#include <vector>

#include "api/http/export-api/records.h"
#include "api/http/export-api/row_decoder.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/plugin-use-case/exporter.h"

namespace api::http::export_api {

// Decodes the first value of the stream: an array of column objects ("name" and "column_type",
// matched without regard to case; other keys ignored, a missing or null key gives empty text;
// a null element gives an unnamed column), or null for no columns. An empty body fails.
[[nodiscard]] base::Result<std::vector<ColumnsInfo>> decodeColumns(const base::Context& ctx,
                                                                   RowDecoder& decoder);

std::vector<internal::plugin_use_case::ColumnInfo> toColumnInfo(std::vector<ColumnsInfo> columns);

}  // namespace api::http::export_api
