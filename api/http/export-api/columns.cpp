/*
 * Reads one value through the row decoder and turns its elements into the use case's column
 * descriptions. decodeColumns takes whichever value comes next, so it has to run before any row is
 * taken.
 */
#include "api/http/export-api/columns.h"

#include <string>
#include <utility>

namespace api::http::export_api {

[[nodiscard]] base::Result<std::vector<ColumnsInfo>> decodeColumns(const base::Context& ctx,
                                                                   RowDecoder& decoder) {
  Values values;
  auto found = decoder.NextValues(ctx, values);
  if (!found) return base::Fail(found.error());
  if (!*found) return base::Fail(base::Error::New("the body holds no column list"));
  std::vector<ColumnsInfo> columns(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The element's index starts the path given in a decoding error: a number as the second
    // column's name is reported for field "1.name".
    base::JsonReadState state{base::JsonDecoding::kStrict, std::to_string(i)};
    if (base::Error err = base::ReadJson(values[i], columns[i], state)) return base::Fail(err);
  }
  return columns;
}

std::vector<internal::plugin_use_case::ColumnInfo> toColumnInfo(std::vector<ColumnsInfo> columns) {
  std::vector<internal::plugin_use_case::ColumnInfo> out;
  out.reserve(columns.size());
  for (ColumnsInfo& column : columns) {
    out.push_back({.Name = std::move(column.Names), .ColumnType = std::move(column.Types)});
  }
  return out;
}

}  // namespace api::http::export_api
