#pragma once

// The errors that export failures are answered with through the REST service: the known ones
// become "bad request" service errors (400), anything else is answered as it is.

#include "base/error.h"

namespace api::http::export_api {

// "invalid json format", with the decoding error as its source.
base::Error invalidJsonFormat(base::Error decoding);

// "num of expected and actual columns mismatch" when `err` holds a ColumnNumberMismatchError
// (the source is that error alone); otherwise `err`.
base::Error exportFailure(const base::Error& err);

// "archive with provided id not exist or in use" when `err` is or wraps the use case's
// kArchiveNotExistOrInUse (the source is `use_case`, the use case's own error, without the
// messages wrapped around it); otherwise exportFailure(err).
base::Error archiveFailure(const base::Error& err, const base::Error& use_case);

}  // namespace api::http::export_api
