#pragma once

#include <string>
#include <string_view>

namespace base {

// Encodes `bytes` in Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
std::string Base64Encode(std::string_view bytes);

}  // namespace base
