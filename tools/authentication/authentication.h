#pragma once

#include <string>

#include "base/context.h"
#include "tools/types/authentication.h"

namespace tools::authentication {

// Where a request context carries the user on whose behalf the request runs.
extern const base::ContextKey<types::AuthenticationInfo> kAuthenticationInfo;

// The user stored in `ctx`, or nullptr when there is none.
const types::AuthenticationInfo* MustGetAuthenticatedInfo(const base::Context& ctx);

// The stored user's ToBase64 form (the storage service's "Authentication" header), or empty
// text when there is none.
std::string MustGetAuthenticatedInfoAsBase64(const base::Context& ctx);

}  // namespace tools::authentication
