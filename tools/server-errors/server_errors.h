#pragma once

// The error with which any part of the service fails a request with a chosen HTTP status. Put it
// into an error chain with base::Error::Of(ServiceError{...}); the REST service finds it with
// As<ServiceError>() however deeply it is wrapped and answers with its status, title and message.

#include <string>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "base/json_fields.h"

namespace tools::server_errors {

// The kind of a service error, in lower case ("bad request").
class ServiceErrorType {
 public:
  ServiceErrorType() = default;
  explicit ServiceErrorType(std::string text) : text_(std::move(text)) {}

  const std::string& String() const { return text_; }

  friend bool operator==(const ServiceErrorType&, const ServiceErrorType&) = default;

 private:
  std::string text_;
};

// One JSON value in its encoded form, so that records inside it keep their member order (the
// writer puts the keys of dynamic values in byte order). Empty means absent.
struct RawJson {
  std::string json;
};

inline const ServiceErrorType kBadRequest{"bad request"};
inline const ServiceErrorType kValidationError{"validation error"};
inline const ServiceErrorType kInternalServerError{"internal server error"};
inline const ServiceErrorType kBadGateway{"bad gateway"};
inline const ServiceErrorType kPayloadTooLarge{"payload too large"};
inline const ServiceErrorType kServiceUnavailable{"service unavailable"};

struct ServiceError {
  // Every member has an initialiser, so designated initialisers may leave any of them out.
  ServiceErrorType Type = {};
  std::string Title = {};  // short, capitalised
  std::string Message = {};
  int HttpCode = 0;              // status of the answer
  base::Error SourceError = {};  // the underlying error; may be empty
  RawJson Errors = {};           // details, such as broken field rules; may be absent

  // "[type] - title: message, error: source", or "[type] - title: message" without a source error.
  std::string Error() const;
  // The text of an error chain that carries this record.
  std::string Text() const { return Error(); }
};

// A "bad request" (400) service error with `message` and the given source error.
base::Error NewBadRequest(std::string message, base::Error source = {});

// One broken field rule of a request record.
struct ValidationErrorField {
  std::string Namespace;  // the field's path, such as items.2.name; not serialised
  std::string Key;        // the broken rule, such as required or gt
  std::string Condition;  // the rule's parameter, such as 0 for gt=0; empty when it has none
};

}  // namespace tools::server_errors

namespace base {

// Written as it is, or null when absent.
template <>
struct JsonCodec<tools::server_errors::RawJson> {
  static void Write(JsonWriter& w, const tools::server_errors::RawJson& value);
  static bool IsEmpty(const tools::server_errors::RawJson& value) { return value.json.empty(); }
};

template <>
struct JsonCodec<tools::server_errors::ServiceErrorType> {
  static void Write(JsonWriter& w, const tools::server_errors::ServiceErrorType& type) {
    w.String(type.String());
  }
};

// The record's own form, for an answer that carries it whole. Written only, never read.
template <>
struct JsonFields<tools::server_errors::ServiceError> {
  using T = tools::server_errors::ServiceError;
  static constexpr auto kFields = std::tuple{Field{"code", &T::Type},
                                             Field{"Title", &T::Title},
                                             Field{"Message", &T::Message},
                                             Field{"HttpCode", &T::HttpCode},
                                             Field{"SourceError", &T::SourceError},
                                             Field{"Errors", &T::Errors}};
};

template <>
struct JsonFields<tools::server_errors::ValidationErrorField> {
  using T = tools::server_errors::ValidationErrorField;
  static constexpr auto kFields =
      std::tuple{Field{"key", &T::Key}, Field{"condition", &T::Condition}};
};

}  // namespace base
