/*
 * Holds the two requests that carry only connection fields, and the answer that returns a
 * data-source name, each with its JSON key table.
 */
#pragma once

// Records of check-connection and get-dsn.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/form_fields.h"

namespace tools::remote::plugin_client {

struct ConnectRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields = {};
};

struct GetDSNRequest {
  std::optional<std::vector<types::FieldValue>> ConnectFields = {};
};

// The data-source name built from the connection fields.
struct GetDSNResponse {
  std::string DSN = {};
};

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonFields<tools::remote::plugin_client::ConnectRequest> {
  using T = tools::remote::plugin_client::ConnectRequest;
  static constexpr auto kFields = std::tuple{Field{"connect_fields", &T::ConnectFields}};
};

template <>
struct JsonFields<tools::remote::plugin_client::GetDSNRequest> {
  using T = tools::remote::plugin_client::GetDSNRequest;
  static constexpr auto kFields = std::tuple{Field{"connect_fields", &T::ConnectFields}};
};

template <>
struct JsonFields<tools::remote::plugin_client::GetDSNResponse> {
  using T = tools::remote::plugin_client::GetDSNResponse;
  static constexpr auto kFields = std::tuple{Field{"DSN", &T::DSN}};
};

}  // namespace base
