/*
 * Looks inside an error for the failures a client can cause and rewraps those as bad requests;
 * archiveFailure falls through to exportFailure, so one call covers both kinds.
 */
#include "api/http/export-api/answers.h"

#include "internal/plugin-use-case/exporter.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::export_api {

namespace uc = ::internal::plugin_use_case;
using tools::server_errors::NewBadRequest;

base::Error invalidJsonFormat(base::Error decoding) {
  return NewBadRequest("invalid json format", std::move(decoding));
}

base::Error exportFailure(const base::Error& err) {
  if (const auto* mismatch = err.As<uc::ColumnNumberMismatchError>()) {
    return NewBadRequest("num of expected and actual columns mismatch", base::Error::Of(*mismatch));
  }
  return err;
}

base::Error archiveFailure(const base::Error& err, const base::Error& use_case) {
  // Tested before the column mismatch, so an error that joins both is answered as the archive's.
  if (err.Is(uc::kArchiveNotExistOrInUse)) {
    return NewBadRequest("archive with provided id not exist or in use", use_case.RootCause());
  }
  return exportFailure(err);
}

}  // namespace api::http::export_api
