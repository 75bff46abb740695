#pragma once

// Columns, rows and dataset entries of tabular sources.

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "tools/types/enums.h"

namespace tools::types {

// One column. Its keys are the member names themselves ("Name", "BaseType", ...); reading
// ignores letter case, so "name" and "baseType" bind too.
struct ColumnInfo {
  std::string Name = {};  // also the member under which a source's rows hold the column's value
  std::string Path = {};  // the key of the column's value in rows streamed by load-data
  std::string Type = {};  // the source's own type name
  ColumnType BaseType{};  // the base type derived from Type
};

// One row: column key to any JSON value. Written with its keys in ascending byte order.
using DataItem = boost::json::object;

// One entry of a dataset list.
struct ResultDatasetList {
  std::string Id;
  std::string Name;
  std::optional<bool> Next;  // continuation flag
};

}  // namespace tools::types

namespace base {

template <>
struct JsonFields<tools::types::ColumnInfo> {
  using T = tools::types::ColumnInfo;
  static constexpr auto kFields =
      std::tuple{Field{"Name", &T::Name}, Field{"Path", &T::Path}, Field{"Type", &T::Type},
                 Field{"BaseType", &T::BaseType}};
};

template <>
struct JsonFields<tools::types::ResultDatasetList> {
  using T = tools::types::ResultDatasetList;
  static constexpr auto kFields =
      std::tuple{Field{"id", &T::Id}, Field{"name", &T::Name}, Field{"next", &T::Next}};
};

}  // namespace base
