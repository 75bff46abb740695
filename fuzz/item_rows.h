#pragma once

// What both load-data targets read and check: the columns of an input, and each item's row.

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_input.h"
#include "internal/file-json/plugin-service/item_row_writer.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/written_text.h"
#include "tools/types/tabular.h"

namespace fuzz {

namespace plugin_service = ::internal::file_json::plugin_service;

// The columns of one "name<TAB>path" per line (lines without a tab are skipped), and the paths a
// row holds: those of the columns as keys, once each, in ascending byte order.
struct FuzzColumns {
  std::vector<tools::types::ColumnInfo> columns;
  std::vector<std::string> paths;
};

inline FuzzColumns ReadColumns(std::string_view lines) {
  FuzzColumns read;
  std::map<std::string, std::string> name_by_path;
  for (std::string_view line : Split(lines, '\n')) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    read.columns.push_back(
        {.Name = std::string(line.substr(0, tab)), .Path = std::string(line.substr(tab + 1))});
    // Bytes that are not UTF-8 read as U+FFFD in a row's keys.
    name_by_path[base::ValidUtf8(read.columns.back().Path)] = read.columns.back().Name;
  }
  for (const auto& [path, name] : name_by_path) read.paths.push_back(path);
  return read;
}

// The row of the item at `at` alone, appended to `out`; where the item ends.
inline std::size_t AppendRow(plugin_service::ItemRowWriter& writer, std::string_view text,
                             std::size_t at, std::string& out) {
  const std::size_t end = plugin_service::ValueEnd(text, at).value();
  plugin_service::WrittenText row;
  const base::Result<std::size_t> read = writer.WriteRow(text, at, end - at, row);
  FUZZ_CHECK(read.has_value());  // the fuzzer's rows are far below the copy limit
  out += row.View();
  return *read;
}

// A row is a JSON object (UTF-8 throughout) whose keys are `paths`, in their order.
inline void CheckRow(std::string_view row, const std::vector<std::string>& paths) {
  boost::json::parse_options options;
  options.max_depth = 100000;  // what the document held; simdjson checked it
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(row, ec, {}, options);
  FUZZ_CHECK(!ec);
  const boost::json::object& object = value.as_object();
  FUZZ_CHECK(object.size() == paths.size());
  std::size_t i = 0;
  for (const auto& member : object) FUZZ_CHECK(member.key() == paths[i++]);
}

// Appends the row of the item at `at` to `rows` through `writer` and checks it: the writer read
// the item whole, the row is well formed, and what the writer kept from the items before (their
// members' spelling, whether rows could be written in place) changes nothing, since a writer that
// has seen no item writes the same row. Returns where the item ends.
inline std::size_t AppendCheckedRow(plugin_service::ItemRowWriter& writer,
                                    const FuzzColumns& columns, std::string_view text,
                                    std::size_t at, std::string& rows) {
  const std::size_t before = rows.size();
  const std::size_t end = AppendRow(writer, text, at, rows);
  FUZZ_CHECK(end == plugin_service::ValueEnd(text, at).value());
  CheckRow(std::string_view(rows).substr(before), columns.paths);
  plugin_service::ItemRowWriter fresh(columns.columns);
  std::string alone;
  (void)AppendRow(fresh, text, at, alone);
  FUZZ_CHECK(alone == std::string_view(rows).substr(before));
  return end;
}

}  // namespace fuzz
