#pragma once

// The URLs of the discovery client's requests, made from a base address.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tools::remote::discovery_client {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// `address` with its path replaced by `path` (encoded as needed); scheme, host, port and query
// stay. Fails when `address` is not an absolute URL.
[[nodiscard]] base::Result<std::string> RequestURL(std::string_view address, std::string_view path);

// As RequestURL, with `params` added to the address's own query. The query is rewritten in form
// encoding with its keys in byte order; the values of one key keep their order, the address's
// own first. An empty query leaves no "?".
[[nodiscard]] base::Result<std::string> RequestURL(std::string_view address, std::string_view path,
                                                   const QueryParams& params);

// `base` and `key` joined by one slash, then cleaned: repeated slashes, "." and ".." fold, a
// trailing slash goes, ".." never climbs above the root. An empty key leaves `base` as it is.
std::string JoinPath(std::string_view base, std::string_view key);

}  // namespace tools::remote::discovery_client
