#pragma once

// The REST service: every handler reads its input and reports its failures through it. It binds
// a request body or the path parameters into a request record, sanitises and validates the record
// (the rules of lib/validator/fields.h), and turns any error into the JSON error answer.
//
// Errors meant for the client carry a tools::server_errors::ServiceError somewhere in their chain;
// ResponseError answers with its status. Any other error is answered with 500.

#include <boost/json/value.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fields.h"
#include "internal/service-tools/rest-service/uri_fields.h"
#include "lib/http/context.h"
#include "lib/validator/sanitizer.h"
#include "lib/validator/validator.h"
#include "tools/server-errors/server_errors.h"

namespace internal::service_tools::rest_service {

// How Bind decodes a request body. JSON is the only body format of the service.
enum class BodyDecoding { kJson };

// The JSON body of an error answer: "code", "httpCode", "title", "message", "error" (left out
// when empty), "errors" (left out when absent), "traceID".
struct ResponseError {
  std::string Code;
  int HttpCode = 0;
  std::string Title;
  std::string Message;
  std::string Error;                     // text of the service error's source error
  tools::server_errors::RawJson Errors;  // the service error's details
  std::string TraceID;                   // 32 lower-case hexadecimal digits
};

// Shared by all requests; every operation is safe to call concurrently.
class Service {
 public:
  virtual ~Service() = default;

  // Decodes the request body into `record` (strictly: a member of the wrong type is an error, and
  // so is an empty body), then sanitises and validates it. Errors are wrapped with
  // "rest_service service Bind ShouldBindWith failed", "... Bind Sanitize failed" or
  // "... Bind Validate failed".
  template <class T>
  base::Error Bind(lib::http::Context& c, T& record, BodyDecoding decoding) {
    return BindBody(
        c, decoding,
        [&record](const boost::json::value& body) { return base::ReadJson(body, record); },
        Sanitizing(record), Validating(record));
  }

  // Fills `record` from the route's path parameters through its UriFields table, then sanitises
  // and validates it. Errors are wrapped with "rest_service service BindUri ShouldBindUri
  // failed", "... BindUri Sanitize failed" or "... BindUri Validate failed".
  template <class T>
  base::Error BindUri(lib::http::Context& c, T& record) {
    return BindPath(
        c, [&record](const lib::http::Context& from) { return ReadUri(from, record); },
        Sanitizing(record), Validating(record));
  }

  // Logs `error` and answers the request with its JSON error body, then aborts the handler chain.
  virtual void ResponseError(lib::http::Context& c, const base::Error& error) = 0;

  // Applies the record's sanitiser modifiers; a failure is a "bad request" service error.
  template <class T>
  base::Error Sanitize(const base::Context& ctx, T& record) {
    return SanitizeRecord(ctx, Sanitizing(record));
  }

  // Checks the record's rules: broken rules give a "validation error" service error whose Errors
  // map each field path (items.2.name) to its broken rule; a rule that cannot be applied gives a
  // "bad request" service error.
  template <class T>
  base::Error Validate(const base::Context& ctx, const T& record) {
    return ValidateRecord(ctx, Validating(record));
  }

 protected:
  // The record-type-specific steps, bound to one record, for the non-template core below.
  using BodyReader = std::function<base::Error(const boost::json::value& body)>;
  using UriReader = std::function<base::Error(const lib::http::Context& c)>;
  using SanitizeStep = std::function<base::Error(const lib::validator::Sanitizer&)>;
  using ValidateStep = std::function<base::Error(const lib::validator::Validator&)>;

  template <class T>
  static SanitizeStep Sanitizing(T& record) {
    return
        [&record](const lib::validator::Sanitizer& sanitizer) { return sanitizer.Struct(record); };
  }
  template <class T>
  static ValidateStep Validating(const T& record) {
    return
        [&record](const lib::validator::Validator& validator) { return validator.Struct(record); };
  }

  virtual base::Error BindBody(lib::http::Context& c, BodyDecoding decoding, const BodyReader& read,
                               const SanitizeStep& sanitize, const ValidateStep& validate) = 0;
  virtual base::Error BindPath(lib::http::Context& c, const UriReader& read,
                               const SanitizeStep& sanitize, const ValidateStep& validate) = 0;
  virtual base::Error SanitizeRecord(const base::Context& ctx, const SanitizeStep& sanitize) = 0;
  virtual base::Error ValidateRecord(const base::Context& ctx, const ValidateStep& validate) = 0;
};

// Builds the validator (with the rules username-custom and password-custom) and the sanitiser
// once. Throws std::runtime_error when the validator cannot be built.
std::shared_ptr<Service> NewRestService();

}  // namespace internal::service_tools::rest_service

namespace base {

template <>
struct JsonFields<internal::service_tools::rest_service::ResponseError> {
  using T = internal::service_tools::rest_service::ResponseError;
  static constexpr auto kFields = std::tuple{Field{"code", &T::Code},
                                             Field{"httpCode", &T::HttpCode},
                                             Field{"title", &T::Title},
                                             Field{"message", &T::Message},
                                             Field{"error", &T::Error, Omit::kWhenEmpty},
                                             Field{"errors", &T::Errors, Omit::kWhenEmpty},
                                             Field{"traceID", &T::TraceID}};
};

}  // namespace base
