#pragma once

// The client of the platform's file storage service. It never knows the service's address: every
// call goes through the discovery-backed resolver of the module "file-storage", which looks the
// address up again after a call that could not reach it (up to three attempts).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "lib/httpclient/client.h"
#include "tools/remote/discovery-client/client.h"
#include "tools/remote/discovery-client/discovery_wrapper.h"
#include "tools/remote/http_client_service.h"
#include "tools/remote/logger.h"
#include "tools/remote/storage-client/records.h"

namespace tools::remote::storage_client {

// A stored file being read: the open body (the caller closes it) and the length the service
// announced (-1 when it announced none).
struct FileStream {
  std::unique_ptr<base::ReadCloser> Body;
  std::int64_t Length = 0;
};

// Every operation takes the caller's request context first: it cancels the exchange and carries
// the user sent in the "Authentication" header.
class Interface {
 public:
  virtual ~Interface() = default;
  [[nodiscard]] virtual base::Error Delete(const base::Context& ctx, std::string_view file_id) = 0;
  [[nodiscard]] virtual base::Result<ResponseFileMeta> GetFileInfo(const base::Context& ctx,
                                                                   std::string_view file_id) = 0;
  [[nodiscard]] virtual base::Result<FileStream> GetFromStatic(const base::Context& ctx,
                                                               std::string_view static_path,
                                                               bool zip) = 0;
  // Fails with ErrFileNotFound (as the root cause) when the service does not hold the file.
  [[nodiscard]] virtual base::Result<FileStream> GetFromStorage(const base::Context& ctx,
                                                                std::string_view file_id,
                                                                bool zip) = 0;
  // Succeeds on any answer; fails only when none comes.
  [[nodiscard]] virtual base::Error HealthCheck(const base::Context& ctx) = 0;
  [[nodiscard]] virtual base::Error MakePermanent(const base::Context& ctx,
                                                  std::string_view file_id) = 0;
  [[nodiscard]] virtual base::Error MakeTmp(const base::Context& ctx, std::string_view file_id,
                                            std::chrono::nanoseconds lifetime) = 0;
  [[nodiscard]] virtual base::Result<ResponseFileMeta> MoveToStaticStorage(
      const base::Context& ctx, const RequestMoveToStaticStorage& request) = 0;
  // Uploads stream the file. An attempt that has read any of it is not repeated (the source
  // cannot be read again); one that failed before, such as a refused connection, is.
  [[nodiscard]] virtual base::Result<ResponseFileMeta> PutFile(const base::Context& ctx,
                                                               const RequestPutFile& request) = 0;
  [[nodiscard]] virtual base::Result<ResponseFileMeta> PutFileTmp(
      const base::Context& ctx, const RequestPutFileTmp& request) = 0;
  [[nodiscard]] virtual base::Result<ResponseFileMeta> SaveFileToBucket(
      const base::Context& ctx, std::string_view file_id) = 0;
  [[nodiscard]] virtual base::Result<ResponseFileMeta> UnpackZip(const base::Context& ctx,
                                                                 std::string_view file_id) = 0;
};

struct ClientParams {
  std::shared_ptr<tools::remote::Logger> logger;
};
using ClientOption = std::function<void(ClientParams&)>;

ClientOption ClientWithLogger(std::shared_ptr<tools::remote::Logger> logger);

// `module_name` is sent as "Module-Name". The logger (DefaultLogger unless an option sets one)
// is also the resolver's. Throws std::invalid_argument("is nil!") when a dependency is absent.
std::shared_ptr<Interface> NewClient(std::shared_ptr<HTTPClientService> http_client,
                                     std::shared_ptr<discovery_client::Interface> discovery_client,
                                     std::string module_name,
                                     const std::vector<ClientOption>& options = {});

}  // namespace tools::remote::storage_client
