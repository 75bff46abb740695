/*
 * Holds the request for a page of rows, with limit, offset and ordering, and the answer with the
 * rows and a total, plus the JSON keys of both.
 */
#pragma once

// Records of get-rows.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/remote/plugin-client/data_type.h"
#include "tools/types/enums.h"
#include "tools/types/form_fields.h"

namespace tools::remote::plugin_client {

struct GetRowsRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields;
  std::optional<std::vector<types::FieldValue>> QueryFields;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
  std::string OrderBy;
  // Starts as the zero value. On reading, the number has to fit 8 bits: {"sort_order":300} is an
  // error, not a truncated value.
  types::SortOrder SortOrder{};
};

struct GetRowsResponse {
  // May carry rows already encoded as JSON text, in which case the optional is empty although rows
  // exist; look at `encoded` before taking it as absent.
  DataType Rows;
  std::int64_t Total = 0;
};

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonFields<tools::remote::plugin_client::GetRowsRequest> {
  using T = tools::remote::plugin_client::GetRowsRequest;
  static constexpr auto kFields = std::tuple{Field{"connect_fields", &T::ConnectFields},
                                             Field{"query_fields", &T::QueryFields},
                                             Field{"limit", &T::Limit},
                                             Field{"offset", &T::Offset},
                                             Field{"order_by", &T::OrderBy},
                                             Field{"sort_order", &T::SortOrder}};
};

template <>
struct JsonFields<tools::remote::plugin_client::GetRowsResponse> {
  using T = tools::remote::plugin_client::GetRowsResponse;
  static constexpr auto kFields = std::tuple{Field{"rows", &T::Rows}, Field{"total", &T::Total}};
};

}  // namespace base
