/*
 * Pairs the records of a table listing with their JSON keys. A response holds tables and a table
 * holds columns, and each record has a JsonFields specialization that lists its members as key and
 * member pointer. These lists are written by hand, so a new member needs its own Field entry as
 * well.
 */
#pragma once

// Records of table-list.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/form_fields.h"

namespace tools::remote::plugin_client {

struct TableListRequest {
  // The optional tells "no list" from an empty list, so check it before use.
  std::optional<std::vector<types::FieldValue>> ConnectFields;
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
};

struct TableListResponseTableColumn {
  std::string Name;
  std::string Type;
};

struct TableListResponseTable {
  std::string Name;
  std::string Scheme;
  std::optional<std::vector<TableListResponseTableColumn>> Columns;
};

// Written as {"rows":Table,"total":Count}.
struct TableListResponse {
  std::optional<std::vector<TableListResponseTable>> Table;
  std::int64_t Count = 0;
};

}  // namespace tools::remote::plugin_client

namespace base {

// An explicit specialization has to stand in a namespace that encloses its template, hence the
// step out to base.
template <>
struct JsonFields<tools::remote::plugin_client::TableListRequest> {
  using T = tools::remote::plugin_client::TableListRequest;
  // Keys are independent of member names: renaming ConnectFields leaves "connect_fields" as it is.
  static constexpr auto kFields =
      std::tuple{Field{"connect_fields", &T::ConnectFields}, Field{"offset", &T::Offset},
                 Field{"limit", &T::Limit}};
};

template <>
struct JsonFields<tools::remote::plugin_client::TableListResponseTableColumn> {
  using T = tools::remote::plugin_client::TableListResponseTableColumn;
  static constexpr auto kFields = std::tuple{Field{"name", &T::Name}, Field{"type", &T::Type}};
};

template <>
struct JsonFields<tools::remote::plugin_client::TableListResponseTable> {
  using T = tools::remote::plugin_client::TableListResponseTable;
  static constexpr auto kFields = std::tuple{Field{"name", &T::Name}, Field{"scheme", &T::Scheme},
                                             Field{"columns", &T::Columns}};
};

template <>
struct JsonFields<tools::remote::plugin_client::TableListResponse> {
  using T = tools::remote::plugin_client::TableListResponse;
  static constexpr auto kFields = std::tuple{Field{"rows", &T::Table}, Field{"total", &T::Count}};
};

}  // namespace base
