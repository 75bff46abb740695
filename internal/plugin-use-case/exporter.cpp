/*
 * Gives the export errors their content: the text of a row-length mismatch and the shared value
 * for an unavailable archive.
 */
#include "internal/plugin-use-case/exporter.h"

#include <fmt/core.h>

namespace internal::plugin_use_case {

std::string ColumnNumberMismatchError::Text() const {
  return fmt::format("got row with {} columns, but expected {}", NumOfColumnsActual,
                     NumOfColumnsExpected);
}

const base::Error kArchiveNotExistOrInUse = base::Error::New("archive not exist or in use");

}  // namespace internal::plugin_use_case
