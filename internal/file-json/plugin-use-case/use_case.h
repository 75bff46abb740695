#pragma once

// This connector's plugin: JSON documents from the storage service as tabular sources, and
// tables streamed in exported as JSON documents, alone or as pages of zip archives.

#include <memory>
#include <string>

#include "base/work_pool.h"
#include "internal/file-json/plugin-service/plugin_service.h"
#include "internal/plugin-use-case/plugin_use_case.h"

namespace internal::file_json::plugin_use_case {

// `version` is the plugin's version, as info reports it; rows are rendered on `pool`; export files
// go to `tmp_storage` (empty: the system's temporary directory). The use case also offers
// ExporterInterface. Throws std::invalid_argument("is nil!") without a plugin service or a pool.
std::shared_ptr<::internal::plugin_use_case::Interface> NewUseCase(
    std::shared_ptr<plugin_service::Interface> plugin_service, std::string version,
    std::shared_ptr<base::WorkPool> pool, std::string tmp_storage = "");

}  // namespace internal::file_json::plugin_use_case
