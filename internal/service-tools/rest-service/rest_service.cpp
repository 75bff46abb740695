/*
 * Takes a request record through reading, sanitising and validation, and writes the JSON answer
 * for an error. The header's templates turn a typed record into callbacks; the class here runs
 * them in that order and stops at the first failure. Sanitising and validation failures become
 * service errors with status 400. Reading failures are passed on as they are, so without a service
 * error in their chain they end in the 500 fallback.
 */
#include "internal/service-tools/rest-service/rest_service.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "internal/service-tools/rest-service/request_validation.h"
#include "lib/trace/span.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/server-errors/server_errors.h"

namespace internal::service_tools::rest_service {
namespace {

namespace server_errors = tools::server_errors;

// Reads the whole body and decodes it as `decoding` says.
[[nodiscard]] base::Result<boost::json::value> DecodeBody(lib::http::Context& c,
                                                          BodyDecoding decoding) {
  auto body = c.Req().ReadAll();
  if (!body) return base::Fail(body.error());
  switch (decoding) {
    case BodyDecoding::kJson:
      // Checked before parsing so that a missing body gets its own message instead of a parser
      // error.
      if (body->empty()) return base::Fail(base::Error::New("request body is empty"));
      return base::ParseJson(*body);
  }
  // Undefined behaviour if reached, so a new BodyDecoding value needs its own case above.
  std::unreachable();
}

class service final : public Service {
 public:
  explicit service(lib::validator::Validator validator) : validator_(std::move(validator)) {}

  void ResponseError(lib::http::Context& c, const base::Error& error) override;

 protected:
  base::Error BindBody(lib::http::Context& c, BodyDecoding decoding, const BodyReader& read,
                       const SanitizeStep& sanitize, const ValidateStep& validate) override;
  base::Error BindPath(lib::http::Context& c, const UriReader& read, const SanitizeStep& sanitize,
                       const ValidateStep& validate) override;
  base::Error SanitizeRecord(const base::Context& ctx, const SanitizeStep& sanitize) override;
  base::Error ValidateRecord(const base::Context& ctx, const ValidateStep& validate) override;

 private:
  const lib::validator::Validator validator_;
  const lib::validator::Sanitizer sanitizer_;
};

void service::ResponseError(lib::http::Context& c, const base::Error& error) {
  tools::logging::system_logger::Get().ErrorfWithCtx(c.Ctx(), "rest-service ResponseError: {}",
                                                     error);
  // As looks through the wrappers, so a service error keeps its status however many prefixes were
  // added on the way. The prefixes themselves go only to the log.
  if (const auto* found = error.As<server_errors::ServiceError>()) {
    // Qualified because the method of the same name hides the struct inside this class.
    const rest_service::ResponseError body{
        .Code = found->Type.String(),
        .HttpCode = found->HttpCode,
        .Title = found->Title,
        .Message = found->Message,
        .Error = found->SourceError.Text(),
        .Errors = found->Errors,
        .TraceID = lib::trace::SpanFromContext(c.Ctx())->span_context().trace_id().Hex()};
    c.JSONText(found->HttpCode, base::ToJson(body));
  } else {
    // Serialised as a ServiceError and not as the body above, so the keys differ ("HttpCode"
    // against "httpCode") and there is no traceID. SourceError is written as {}, which leaves the
    // cause to the log.
    const server_errors::ServiceError fallback{.Type = server_errors::kInternalServerError,
                                               .Title = "Internal server error",
                                               .Message = "unhandled server error",
                                               .HttpCode = 500,
                                               .SourceError = error};
    c.JSONText(500, base::ToJson(fallback));
  }
  c.Abort();
}

base::Error service::BindBody(lib::http::Context& c, BodyDecoding decoding, const BodyReader& read,
                              const SanitizeStep& sanitize, const ValidateStep& validate) {
  auto body = DecodeBody(c, decoding);
  // One condition covers both failures: without a body `read` is not called and the decoding error
  // is taken.
  if (base::Error err = body ? read(*body) : body.error()) {
    return base::Wrap(err, "rest_service service Bind ShouldBindWith failed");
  }
  // Must come before validation, so that the rules see the cleaned values, such as a trimmed name.
  if (base::Error err = SanitizeRecord(c.Ctx(), sanitize)) {
    return base::Wrap(err, "rest_service service Bind Sanitize failed");
  }
  return base::Wrap(ValidateRecord(c.Ctx(), validate), "rest_service service Bind Validate failed");
}

base::Error service::BindPath(lib::http::Context& c, const UriReader& read,
                              const SanitizeStep& sanitize, const ValidateStep& validate) {
  if (base::Error err = read(c)) {
    return base::Wrap(err, "rest_service service BindUri ShouldBindUri failed");
  }
  if (base::Error err = SanitizeRecord(c.Ctx(), sanitize)) {
    return base::Wrap(err, "rest_service service BindUri Sanitize failed");
  }
  return base::Wrap(ValidateRecord(c.Ctx(), validate),
                    "rest_service service BindUri Validate failed");
}

base::Error service::SanitizeRecord(const base::Context&, const SanitizeStep& sanitize) {
  base::Error err = sanitize(sanitizer_);
  if (!err) return {};
  return server_errors::NewBadRequest(err.Text(), err);
}

base::Error service::ValidateRecord(const base::Context&, const ValidateStep& validate) {
  base::Error err = validate(validator_);
  if (!err) return {};
  const auto* broken = err.As<lib::validator::ValidationErrors>();
  // A failure that is no list of broken rules, such as gt on a bool, has no field map; its cause
  // goes along as the source error.
  if (broken == nullptr) return server_errors::NewBadRequest("validation error", err);
  // Sorts the JSON by path, whatever order the rules were broken in.
  std::map<std::string, server_errors::ValidationErrorField> fields;
  for (auto& field : parseValidationError(*broken)) {
    // A copy, because `field` is moved in the same call as its key. When two entries share a path,
    // the later one replaces the earlier.
    std::string path = field.Namespace;
    fields.insert_or_assign(std::move(path), std::move(field));
  }
  return base::Error::Of(server_errors::ServiceError{.Type = server_errors::kValidationError,
                                                     .Title = "Validation request error",
                                                     .Message = "validation error",
                                                     .HttpCode = 400,
                                                     .Errors = {base::ToJson(fields)}});
}

}  // namespace

std::shared_ptr<Service> NewRestService() {
  auto validator = newValidator();
  if (!validator) throw std::runtime_error(validator.error().Text());
  return std::make_shared<service>(std::move(*validator));
}

}  // namespace internal::service_tools::rest_service
