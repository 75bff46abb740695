#pragma once

// The REST service's validator and the translation of its failures into field errors; a header
// of their own so that tests can reach them.

#include <string_view>
#include <vector>

#include "base/error.h"
#include "lib/validator/validator.h"
#include "tools/server-errors/server_errors.h"

namespace internal::service_tools::rest_service {

inline constexpr std::string_view kUsernamePattern = "^[a-zA-Z0-9._]+$";
inline constexpr std::string_view kPasswordPattern = "^[a-zA-Z0-9!$#%@]+$";

// A validator with two more rules: "username-custom" and "password-custom", kept when the value,
// as text, matches the pattern. A pattern that does not compile fails with "rest_service
// newValidator Compile username failed" (or password), a rule that cannot be registered with
// "rest_service newValidator RegisterValidation username failed" (or password).
[[nodiscard]] base::Result<lib::validator::Validator> newValidator(
    std::string_view username_pattern = kUsernamePattern,
    std::string_view password_pattern = kPasswordPattern);

// One field error per broken rule, in order: the path without the record's name, list indexes
// as members (items[2].name -> items.2.name), the rule as Key and its parameter as Condition.
std::vector<tools::server_errors::ValidationErrorField> parseValidationError(
    const lib::validator::ValidationErrors& errors);

}  // namespace internal::service_tools::rest_service
