/*
 * Describes the question for a source's columns and the answer, with the JSON key of each member.
 * The lists are optional so that an absent one, written as null, can be told from an empty one,
 * written as []. The structs only hold data; the tables below them drive reading and writing.
 */
#pragma once

// Records of get-columns.

#include <optional>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/enums.h"
#include "tools/types/form_fields.h"
#include "tools/types/tabular.h"

namespace tools::remote::plugin_client {

struct GetColumnsRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields = {};
  std::optional<std::vector<types::FieldValue>> QueryFields = {};
};

struct GetColumnsResponse {
  std::optional<std::vector<types::ColumnInfo>> Columns = {};  // in source order
  std::optional<types::ProgressType> ProgressType = {};        // not used at present: left absent
};

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonFields<tools::remote::plugin_client::GetColumnsRequest> {
  using T = tools::remote::plugin_client::GetColumnsRequest;
  static constexpr auto kFields = std::tuple{Field{"connect_fields", &T::ConnectFields},
                                             Field{"query_fields", &T::QueryFields}};
};

template <>
struct JsonFields<tools::remote::plugin_client::GetColumnsResponse> {
  using T = tools::remote::plugin_client::GetColumnsResponse;
  // An absent progress type still gets its key: the output ends in "progress_type":null rather
  // than dropping it.
  static constexpr auto kFields =
      std::tuple{Field{"columns", &T::Columns}, Field{"progress_type", &T::ProgressType}};
};

}  // namespace base
