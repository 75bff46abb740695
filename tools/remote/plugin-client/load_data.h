#pragma once

// Records of load-data: the request and one batch of its stream.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/remote/plugin-client/data_type.h"
#include "tools/types/form_fields.h"
#include "tools/types/tabular.h"

namespace tools::remote::plugin_client {

struct LoadDataRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields = {};
  std::optional<std::vector<types::FieldValue>> QueryFields = {};
  std::optional<std::vector<types::ColumnInfo>> Columns = {};  // in output order
  std::int64_t Limit = 0;                                      // batch size in rows
};

// One batch of the load-data stream; Complete marks the last one, a non-empty Error ends the
// stream with that error.
struct DataChunk {
  DataType Data = {};
  std::int64_t Progress = 0;
  std::int64_t Total = 0;
  bool Complete = false;
  std::string Error = {};
};

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonFields<tools::remote::plugin_client::LoadDataRequest> {
  using T = tools::remote::plugin_client::LoadDataRequest;
  static constexpr auto kFields =
      std::tuple{Field{"connect_fields", &T::ConnectFields}, Field{"query_fields", &T::QueryFields},
                 Field{"columns", &T::Columns}, Field{"limit", &T::Limit}};
};

template <>
struct JsonFields<tools::remote::plugin_client::DataChunk> {
  using T = tools::remote::plugin_client::DataChunk;
  static constexpr auto kFields = std::tuple{
      Field{"data", &T::Data}, Field{"progress", &T::Progress}, Field{"total", &T::Total},
      Field{"complete", &T::Complete}, Field{"error", &T::Error}};
};

}  // namespace base
