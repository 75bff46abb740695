/*
 * Builds the validator behind the REST service and flattens its failures for error answers.
 * Construction registers two pattern rules in turn and stops at the first that fails. The
 * translation rewrites the path of each broken rule on its own, so order and repeats are kept.
 */
#include "internal/service-tools/rest-service/request_validation.h"

#include <fmt/format.h>

#include <regex>
#include <string>
#include <utility>

namespace internal::service_tools::rest_service {
namespace {

// Registers `name` as the rule "<name>-custom": the value, as text, matches `pattern`.
base::Error RegisterPattern(lib::validator::Validator& validator, std::string_view name,
                            std::string_view pattern) {
  std::regex compiled;
  try {
    // Compiled once and moved into the rule below, so a bad pattern shows at construction and not
    // on a request.
    compiled.assign(pattern.begin(), pattern.end());
  } catch (const std::regex_error& e) {
    return base::Wrap(base::Error::New(e.what()),
                      fmt::format("rest_service newValidator Compile {} failed", name));
  }
  base::Error err = validator.RegisterValidation(
      fmt::format("{}-custom", name),
      [compiled = std::move(compiled)](const lib::validator::FieldValue& value,
                                       std::string_view) -> base::Result<bool> {
        const auto text = lib::validator::TextOf(value);
        // regex_match needs the whole text to fit, even without ^ and $. A value with no text form
        // breaks the rule.
        return text && std::regex_match(*text, compiled);
      });
  // Success passes through here too: Wrap leaves an empty error empty.
  return base::Wrap(err,
                    fmt::format("rest_service newValidator RegisterValidation {} failed", name));
}

}  // namespace

[[nodiscard]] base::Result<lib::validator::Validator> newValidator(
    std::string_view username_pattern, std::string_view password_pattern) {
  lib::validator::Validator validator;
  if (base::Error err = RegisterPattern(validator, "username", username_pattern)) {
    return base::Fail(err);
  }
  if (base::Error err = RegisterPattern(validator, "password", password_pattern)) {
    return base::Fail(err);
  }
  return validator;
}

std::vector<tools::server_errors::ValidationErrorField> parseValidationError(
    const lib::validator::ValidationErrors& errors) {
  std::vector<tools::server_errors::ValidationErrorField> fields;
  fields.reserve(errors.errors.size());
  for (const lib::validator::FieldError& error : errors.errors) {
    // Only the first dot ends the record's name. "Grid.cells[1][12]" loses "Grid.", then '['
    // becomes a dot and ']' is dropped, which gives "cells.1.12". A path without a dot is kept
    // from its start.
    const std::size_t dot = error.path.find('.');
    std::string path;
    for (const char c :
         std::string_view(error.path).substr(dot == std::string::npos ? 0 : dot + 1)) {
      if (c == '[') {
        path += '.';
      } else if (c != ']') {
        path += c;
      }
    }
    fields.push_back({std::move(path), error.rule, error.param});
  }
  return fields;
}

}  // namespace internal::service_tools::rest_service
