#pragma once

// The load-data of one document, run on the request's own thread as the stream is taken: the
// document is fetched and checked whole, then its rows are handed over in batches of the
// request's limit, the last one marked complete. A batch larger than kMostBatchBytes goes out in
// parts, so that a large limit does not hold a large batch.

#include <cstddef>
#include <memory>

#include "base/work_pool.h"
#include "internal/file-json/plugin-service/plugin_service.h"
#include "internal/plugin-use-case/plugin_use_case.h"
#include "tools/remote/plugin-client/load_data.h"

namespace internal::file_json::plugin_use_case {

// A request for more columns than this is refused with a 400 service error before the document
// is fetched: each column costs every row, and a row of this many is some megabytes.
inline constexpr std::size_t kMostColumns = 100'000;
inline constexpr std::size_t kMostBatchBytes = std::size_t{1} << 20;

// `service` and `pool` outlive the stream.
std::unique_ptr<::internal::plugin_use_case::LoadStream> NewDocumentLoadStream(
    plugin_service::Interface& service, tools::remote::plugin_client::LoadDataRequest request,
    base::WorkPool& pool);

}  // namespace internal::file_json::plugin_use_case
