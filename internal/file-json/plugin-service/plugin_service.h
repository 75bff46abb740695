#pragma once

// The JSON file source: fetches a document from the storage service, checks and decodes it, and
// names the base types of its columns.

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/file-json/plugin-service/document.h"
#include "tools/remote/storage-client/client.h"
#include "tools/types/enums.h"
#include "tools/types/form_fields.h"

namespace internal::file_json::plugin_service {

class Interface {
 public:
  virtual ~Interface() = default;
  // The document named by the field "file" (exactly that name; the empty id without one). Fails
  // with the fetch's, the read's or the decoder's error, or with a 400 service error for an empty
  // document. A document compressed with gzip is inflated while it is read.
  [[nodiscard]] virtual base::Result<JSONScheme> ParseJson(
      const base::Context& ctx, const std::vector<tools::types::FieldValue>& fields) = 0;
  virtual tools::types::ColumnType DetectBaseType(std::string_view type_name) = 0;
};

// Throws std::invalid_argument("is nil!") without a storage client.
std::shared_ptr<Interface> NewPluginService(
    std::shared_ptr<::tools::remote::storage_client::Interface> storage_client);

}  // namespace internal::file_json::plugin_service
