#include "internal/di/plugin_use_case.h"

#include <stdexcept>
#include <string>

#include "config/version.h"
#include "internal/file-json/plugin-service/plugin_service.h"
#include "internal/file-json/plugin-use-case/use_case.h"

namespace internal::di {

[[nodiscard]] base::Result<std::shared_ptr<plugin_use_case::Interface>> providePluginUseCase(
    const Deps& deps) {
  if (!deps.StorageClient || !deps.DocumentMemory || !deps.DocumentFiles || !deps.Helpers) {
    throw std::invalid_argument("is nil!");
  }
  return file_json::plugin_use_case::NewUseCase(
      file_json::plugin_service::NewPluginService(deps.StorageClient, deps.DocumentMemory,
                                                  deps.Helpers, deps.TmpStorage,
                                                  deps.DocumentFiles),
      std::string(config::ProgramVersion()), deps.Helpers, deps.TmpStorage);
}

PluginUseCaseProvider pluginUseCaseProvider = providePluginUseCase;

}  // namespace internal::di
