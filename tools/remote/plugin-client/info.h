#pragma once

// The answer of info: what the plugin is and which forms the platform shows for it.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/enums.h"
#include "tools/types/form_fields.h"

namespace tools::remote::plugin_client {

struct InfoResponse {
  std::string PluginName;  // the plugin's service name
  std::optional<std::vector<types::DatasourceType>> DatasourceTypes;
  std::string Version;
  std::optional<std::vector<types::PluginType>> Type;
  std::string SourceType;       // free text
  types::SourceType CacheType;  // the driver of the platform's cache for this plugin's data
  types::PluginStatus Status = false;
  std::optional<std::vector<types::FieldInfo>> ConnectFields;
  std::optional<std::vector<types::AdditionalFieldInfo>> AdditionalConnectFields;
  types::PluginQueryView QueryView{};
  std::optional<std::vector<types::FieldInfo>> QueryFields;
};

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonFields<tools::remote::plugin_client::InfoResponse> {
  using T = tools::remote::plugin_client::InfoResponse;
  static constexpr auto kFields =
      std::tuple{Field{"plugin_name", &T::PluginName},
                 Field{"datasource_types", &T::DatasourceTypes},
                 Field{"version", &T::Version},
                 Field{"type", &T::Type},
                 Field{"source_type", &T::SourceType},
                 Field{"cache_type", &T::CacheType},
                 Field{"status", &T::Status},
                 Field{"connect_fields", &T::ConnectFields},
                 Field{"additional_connect_fields", &T::AdditionalConnectFields},
                 Field{"query_view", &T::QueryView},
                 Field{"query_fields", &T::QueryFields}};
};

}  // namespace base
