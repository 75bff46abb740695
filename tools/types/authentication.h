#pragma once

// The user on whose behalf a request runs.

#include <cstdint>
#include <string>
#include <tuple>

#include "base/json_fields.h"

namespace tools::types {

struct AuthenticationInfo {
  std::uint64_t Id = 0;
  std::string Username;
  bool Shared = false;

  // The compact JSON of the record ({"id":7,"username":"abc","shared":false}) in standard
  // Base64 with "=" padding: the value of the storage service's "Authentication" header.
  std::string ToBase64() const;
};

}  // namespace tools::types

namespace base {

template <>
struct JsonFields<tools::types::AuthenticationInfo> {
  using T = tools::types::AuthenticationInfo;
  static constexpr auto kFields =
      std::tuple{Field{"id", &T::Id}, Field{"username", &T::Username}, Field{"shared", &T::Shared}};
};

}  // namespace base
