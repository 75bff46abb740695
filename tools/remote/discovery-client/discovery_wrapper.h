#pragma once

// Reaches another module of the platform by its key: looks its base URL up in the discovery
// service, caches it, and runs a caller's request against it with up to three attempts, looking
// the URL up again after an attempt that asks for it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tools/remote/discovery-client/client.h"
#include "tools/remote/logger.h"

namespace tools::remote::discovery_client {

// (retry, error) of one attempt against `base_url`. Return retry true with the error when the
// request did not go out (a stale or unreachable address), false with an error when the module
// answered wrongly, false without error on success.
using CallbackFunc = std::function<std::pair<bool, base::Error>(const base::Context& ctx,
                                                                const std::string& base_url)>;

struct DiscoveryParams {
  std::chrono::nanoseconds Timeout{0};  // limit of one look-up; zero: the caller's context alone
  std::shared_ptr<tools::remote::Logger> logger;
};

using DiscoveryOption = std::function<void(DiscoveryParams&)>;

// Logs through `logger` instead of DefaultLogger() (a null logger is a programming fault).
DiscoveryOption DiscoveryWithLogger(std::shared_ptr<tools::remote::Logger> logger);

class DiscoveryWrapper {
 public:
  // Runs `callback` against the base URL, up to three attempts: an attempt that fails with retry
  // looks the URL up again before the next one. Fails with the last attempt's error wrapped with
  // "tools discovery_client DiscoveryWrapper Do failed: attempts ended", or when no URL can be
  // had (the look-up fails with a 502 ServiceError once `ctx` ends). Once `ctx` has ended it makes
  // no further attempt or look-up and logs nothing: the error wrapped is then the failed attempt's,
  // or ctx.Err() when the context ended before an attempt.
  [[nodiscard]] base::Error Do(const base::Context& ctx, const CallbackFunc& callback);

  // The cached base URL; looked up first while there is none.
  [[nodiscard]] base::Result<std::string> getURL(const base::Context& ctx);

  // Looks the base URL up again, retrying with a back-off until it succeeds or `ctx` (or the
  // Timeout) ends. Readers of the URL wait meanwhile. While another task is looking it up, returns
  // at once without error and without a look-up of its own. With `ctx` already ended, looks
  // nothing up and fails with ctx.Err() wrapped with
  // "tools discovery_client DiscoveryWrapper restoreURL Done failed".
  [[nodiscard]] base::Error restoreURL(const base::Context& ctx);

 private:
  friend std::shared_ptr<DiscoveryWrapper> NewDiscoveryWrapper(
      std::shared_ptr<Interface> client, std::string service_name,
      const std::vector<DiscoveryOption>& options);

  DiscoveryWrapper(std::shared_ptr<Interface> client, std::string service_name,
                   DiscoveryParams params);

  // The look-up itself, under the write lock; the caller holds the look-up flag.
  base::Error Lookup(const base::Context& ctx);

  const std::shared_ptr<Interface> discoveryClient;
  const std::string serviceName;
  std::string cachedBaseUrl;  // guarded by urlRM
  const DiscoveryParams params;
  std::atomic<bool> isRestoreInProgress{false};
  std::shared_mutex urlRM;
};

// A wrapper for module `service_name` with an empty cache. Throws std::invalid_argument("is nil!")
// when `client` is null.
std::shared_ptr<DiscoveryWrapper> NewDiscoveryWrapper(
    std::shared_ptr<Interface> client, std::string service_name,
    const std::vector<DiscoveryOption>& options = {});

}  // namespace tools::remote::discovery_client
