/*
 * Renders a service error as one line of text, builds the ready-made 400 record as a chainable
 * error, and writes already encoded JSON details into an answer.
 */
#include "tools/server-errors/server_errors.h"

#include <fmt/format.h>

namespace tools::server_errors {

std::string ServiceError::Error() const {
  if (SourceError) {
    return fmt::format("[{}] - {}: {}, error: {}", Type.String(), Title, Message, SourceError);
  }
  return fmt::format("[{}] - {}: {}", Type.String(), Title, Message);
}

base::Error NewBadRequest(std::string message, base::Error source) {
  return base::Error::Of(ServiceError{.Type = kBadRequest,
                                      .Title = "Bad request",
                                      .Message = std::move(message),
                                      .HttpCode = 400,
                                      .SourceError = std::move(source)});
}

}  // namespace tools::server_errors

namespace base {

void JsonCodec<tools::server_errors::RawJson>::Write(JsonWriter& w,
                                                     const tools::server_errors::RawJson& value) {
  // Empty text would leave a key without a value, so absent details become null.
  if (value.json.empty()) {
    w.Null();
  } else {
    // Copied as it stands, so it must already be one complete JSON value.
    w.Raw(value.json);
  }
}
}  // namespace base
