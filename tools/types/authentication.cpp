#include "tools/types/authentication.h"

#include "base/base64.h"

namespace tools::types {

// Encodes the record as JSON first, then that text as Base64.
std::string AuthenticationInfo::ToBase64() const { return base::Base64Encode(base::ToJson(*this)); }

}  // namespace tools::types
