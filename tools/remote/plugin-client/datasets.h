/*
 * Holds the requests and answers for listing datasets and for reading one dataset's table, with
 * the JSON keys of each. Both requests have the same members but different key spelling, so their
 * tables cannot be shared. The table answer describes its columns through TableColumn and carries
 * the rows beside them. Lists are optional throughout: absent is written as null, empty as [].
 */
#pragma once

// Records of dataset-list and dataset-table.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/form_fields.h"
#include "tools/types/tabular.h"

namespace tools::remote::plugin_client {

// Unlike the other requests, written with the camel-case keys "connectFields" and "queryFields".
struct DatasetListRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields;
  std::optional<std::vector<types::FieldValue>> QueryFields;
};

struct DatasetListResponse {
  std::optional<std::vector<types::ResultDatasetList>> Rows;
  std::int64_t Total = 0;
};

struct DatasetTableRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields;
  std::optional<std::vector<types::FieldValue>> QueryFields;
};

struct TableColumn {
  std::string Key;
  // Absent labels are written as "labels":null, so the key is present for each column.
  std::optional<std::vector<types::LabelLanguage>> Labels;
};

struct DatasetTableResponse {
  std::optional<std::vector<TableColumn>> Columns;
  // Has neither the pre-encoded form nor the MarshalJSON pass of DataType. Row keys still come out
  // sorted: {"k":1,"a":2} is written as {"a":2,"k":1}.
  std::optional<std::vector<types::DataItem>> Rows;  // a plain list, not a DataType
  std::int64_t Total = 0;
};

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonFields<tools::remote::plugin_client::DatasetListRequest> {
  using T = tools::remote::plugin_client::DatasetListRequest;
  // Snake-case input binds nothing here: {"connect_fields":[{"name":"a"}]} reads without error and
  // leaves both lists absent. Letter case alone does not matter, so "CONNECTFIELDS" binds.
  static constexpr auto kFields =
      std::tuple{Field{"connectFields", &T::ConnectFields}, Field{"queryFields", &T::QueryFields}};
};

template <>
struct JsonFields<tools::remote::plugin_client::DatasetListResponse> {
  using T = tools::remote::plugin_client::DatasetListResponse;
  static constexpr auto kFields = std::tuple{Field{"rows", &T::Rows}, Field{"total", &T::Total}};
};

template <>
struct JsonFields<tools::remote::plugin_client::DatasetTableRequest> {
  using T = tools::remote::plugin_client::DatasetTableRequest;
  static constexpr auto kFields = std::tuple{Field{"connect_fields", &T::ConnectFields},
                                             Field{"query_fields", &T::QueryFields}};
};

template <>
struct JsonFields<tools::remote::plugin_client::TableColumn> {
  using T = tools::remote::plugin_client::TableColumn;
  static constexpr auto kFields = std::tuple{Field{"key", &T::Key}, Field{"labels", &T::Labels}};
};

template <>
struct JsonFields<tools::remote::plugin_client::DatasetTableResponse> {
  using T = tools::remote::plugin_client::DatasetTableResponse;
  static constexpr auto kFields =
      std::tuple{Field{"columns", &T::Columns}, Field{"rows", &T::Rows}, Field{"total", &T::Total}};
};

}  // namespace base
