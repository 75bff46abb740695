#pragma once

// The JSON file source: fetches a document from the storage service, checks and decodes it, and
// names the base types of its columns.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/memory_budget.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/document_file.h"
#include "tools/remote/storage-client/client.h"
#include "tools/types/enums.h"
#include "tools/types/form_fields.h"

namespace internal::file_json::plugin_service {

class Interface {
 public:
  virtual ~Interface() = default;
  // The document named by the field "file" (exactly that name; the empty id without one). Fails
  // with the fetch's, the read's or the decoder's error, or with a 400 service error for an empty
  // document. A document compressed with gzip is inflated while it is read. A document that the
  // memory budget can never hold is held in a file instead; one that fits on no disk either fails
  // with a 413 service error (at once where its length was announced), one for which no memory
  // came free in time with a 503; running out of memory otherwise fails the read.
  [[nodiscard]] virtual base::Result<JSONScheme> ParseJson(
      const base::Context& ctx, const std::vector<tools::types::FieldValue>& fields) = 0;
  virtual tools::types::ColumnType DetectBaseType(std::string_view type_name) = 0;
};

// Documents are charged to `budget` while they are held, those it can never hold kept in unnamed
// files in `spill_dir` (empty: the system's temporary directory) and counted in `file_stats`
// where given, and checked on `pool`. Throws std::invalid_argument("is nil!") without the storage
// client, the budget or the pool.
std::shared_ptr<Interface> NewPluginService(
    std::shared_ptr<::tools::remote::storage_client::Interface> storage_client,
    std::shared_ptr<base::MemoryBudget> budget, std::shared_ptr<base::WorkPool> pool,
    std::string spill_dir = {}, std::shared_ptr<DocumentFileStats> file_stats = nullptr);

}  // namespace internal::file_json::plugin_service
