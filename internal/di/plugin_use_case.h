#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/memory_budget.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/document_file.h"
#include "internal/plugin-use-case/plugin_use_case.h"
#include "tools/remote/http_client_service.h"
#include "tools/remote/storage-client/client.h"

namespace internal::di {

// What the plugin use case is built from; the container fills it.
struct Deps {
  std::shared_ptr<tools::remote::storage_client::Interface> StorageClient = {};
  std::shared_ptr<tools::remote::HTTPClientService> HttpService = {};  // received, not used
  // Where export files go, and the files of documents the memory can never hold; empty: the
  // system's temporary directory.
  std::string TmpStorage;
  std::shared_ptr<base::MemoryBudget> DocumentMemory = {};  // what documents may take at once
  // What the documents in files hold.
  std::shared_ptr<file_json::plugin_service::DocumentFileStats> DocumentFiles = {};
  std::shared_ptr<base::WorkPool> Helpers = {};             // the threads for helper work
};

using PluginUseCaseProvider =
    std::function<base::Result<std::shared_ptr<plugin_use_case::Interface>>(const Deps& deps)>;

// This connector's use case: the JSON file source over the storage client. Throws
// std::invalid_argument("is nil!") without a storage client, a memory budget, the figures of
// document files or a pool.
[[nodiscard]] base::Result<std::shared_ptr<plugin_use_case::Interface>> providePluginUseCase(
    const Deps& deps);

// The provider MakeInjector registers for the plugin use case: providePluginUseCase unless
// replaced before MakeInjector runs (a build of the service for another source, or a test).
extern PluginUseCaseProvider pluginUseCaseProvider;

}  // namespace internal::di
