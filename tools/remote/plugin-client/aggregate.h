/*
 * Holds the records for an aggregate query and for its count, and ties their members to JSON keys.
 * Both requests carry the same two lists under the same keys, while one answer holds rows and the
 * other a single number. Each JsonFields specialisation pairs a key with a member pointer, and
 * reading and writing go through that table, so a member without an entry there does not travel.
 */
#pragma once

// Records of aggregate and count-aggregate.

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/form_fields.h"
#include "tools/types/rules.h"
#include "tools/types/tabular.h"

namespace tools::remote::plugin_client {

struct GetAggregateRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields;
  // Absent and empty stay distinct: absent is written as null, an empty list as [].
  std::optional<std::vector<types::Rule>> RuleGroup;
};

struct GetAggregateResponse {
  std::optional<std::vector<types::DataItem>> Rows;  // a plain list, not a DataType
};

struct CountAggregateRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields;
  std::optional<std::vector<types::Rule>> RuleGroup;
};

struct CountAggregateResponse {
  // Keeps 0 when the JSON read has no "total".
  std::int64_t Total = 0;
};

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonFields<tools::remote::plugin_client::GetAggregateRequest> {
  using T = tools::remote::plugin_client::GetAggregateRequest;
  static constexpr auto kFields =
      std::tuple{Field{"connect_fields", &T::ConnectFields}, Field{"rule_group", &T::RuleGroup}};
};

template <>
struct JsonFields<tools::remote::plugin_client::GetAggregateResponse> {
  using T = tools::remote::plugin_client::GetAggregateResponse;
  static constexpr auto kFields = std::tuple{Field{"rows", &T::Rows}};
};

template <>
struct JsonFields<tools::remote::plugin_client::CountAggregateRequest> {
  using T = tools::remote::plugin_client::CountAggregateRequest;
  static constexpr auto kFields =
      std::tuple{Field{"connect_fields", &T::ConnectFields}, Field{"rule_group", &T::RuleGroup}};
};

template <>
struct JsonFields<tools::remote::plugin_client::CountAggregateResponse> {
  using T = tools::remote::plugin_client::CountAggregateResponse;
  static constexpr auto kFields = std::tuple{Field{"total", &T::Total}};
};

}  // namespace base
