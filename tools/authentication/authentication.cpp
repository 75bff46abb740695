#include "tools/authentication/authentication.h"

namespace tools::authentication {

// The key is typed, so a value of any other kind cannot be stored under it.
const base::ContextKey<types::AuthenticationInfo> kAuthenticationInfo("authenticationInfo");

const types::AuthenticationInfo* MustGetAuthenticatedInfo(const base::Context& ctx) {
  return ctx.Value(kAuthenticationInfo);
}

std::string MustGetAuthenticatedInfoAsBase64(const base::Context& ctx) {
  const types::AuthenticationInfo* info = MustGetAuthenticatedInfo(ctx);
  return info != nullptr ? info->ToBase64() : std::string();
}

}  // namespace tools::authentication
