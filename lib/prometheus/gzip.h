#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace lib::prometheus {

// `data` compressed as one gzip member (RFC 1952) at zlib's default level. Fails when zlib does,
// and for inputs of 4 GiB or more.
[[nodiscard]] base::Result<std::string> Gzip(std::string_view data);

}  // namespace lib::prometheus
