#include "tools/remote/discovery-client/discovery_wrapper.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "tools/backoff.h"
#include "tools/server-errors/server_errors.h"

namespace tools::remote::discovery_client {
namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::seconds kRestoreMaxDelay{5};

// Clears the look-up flag on every way out and wakes the readers that wait for it.
class RestoreFlag {
 public:
  explicit RestoreFlag(std::atomic<bool>& flag) : flag_(flag) {}
  RestoreFlag(const RestoreFlag&) = delete;
  RestoreFlag& operator=(const RestoreFlag&) = delete;
  ~RestoreFlag() {
    flag_.store(false);
    flag_.notify_all();
  }

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

DiscoveryOption DiscoveryWithLogger(std::shared_ptr<tools::remote::Logger> logger) {
  if (!logger) throw std::invalid_argument("is nil!");
  return [logger = std::move(logger)](DiscoveryParams& params) { params.logger = logger; };
}

DiscoveryWrapper::DiscoveryWrapper(std::shared_ptr<Interface> client, std::string service_name,
                                   DiscoveryParams params)
    : discoveryClient(std::move(client)),
      serviceName(std::move(service_name)),
      params(std::move(params)) {}

std::shared_ptr<DiscoveryWrapper> NewDiscoveryWrapper(std::shared_ptr<Interface> client,
                                                      std::string service_name,
                                                      const std::vector<DiscoveryOption>& options) {
  if (!client) throw std::invalid_argument("is nil!");
  DiscoveryParams params{.logger = DefaultLogger()};
  for (const DiscoveryOption& apply : options) apply(params);
  return std::shared_ptr<DiscoveryWrapper>(
      new DiscoveryWrapper(std::move(client), std::move(service_name), std::move(params)));
}

base::Error DiscoveryWrapper::Do(const base::Context& ctx, const CallbackFunc& callback) {
  base::Error last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The caller has gone: no attempt and no look-up can be of use to it any more.
    if (ctx.Done()) {
      last = ctx.Err();
      break;
    }
    auto base_url = getURL(ctx);
    if (!base_url) {
      return base::Wrap(base_url.error(),
                        "tools discovery_client DiscoveryWrapper Do getURL failed");
    }
    auto [retry, err] = callback(ctx, *base_url);
    last = err;
    if (!err) {
      if (!retry) return {};
      continue;
    }
    // Most likely the end of the context made the attempt fail; the caller reports that itself.
    if (ctx.Done()) break;
    params.logger->ErrorfWithCtx(
        ctx, fmt::format("tools discovery_client DiscoveryWrapper Do failed [{}/{}]: {}", attempt,
                         kAttempts, err));
    if (!retry) break;
    if (base::Error restore_err = restoreURL(ctx)) {
      return base::Wrap(restore_err,
                        "tools discovery_client DiscoveryWrapper Do restoreURL failed");
    }
  }
  return base::Wrap(last, "tools discovery_client DiscoveryWrapper Do failed: attempts ended");
}

base::Result<std::string> DiscoveryWrapper::getURL(const base::Context& ctx) {
  {
    std::shared_lock lock(urlRM);
    if (!cachedBaseUrl.empty()) return cachedBaseUrl;
  }
  if (base::Error err = restoreURL(ctx)) {
    return base::Fail(
        base::Wrap(err, "tools discovery_client DiscoveryWrapper getURL restoreURL failed"));
  }
  // Another task's look-up may not hold the lock yet: wait for its end, not just for the lock.
  isRestoreInProgress.wait(true);
  std::shared_lock lock(urlRM);
  return cachedBaseUrl;
}

base::Error DiscoveryWrapper::restoreURL(const base::Context& ctx) {
  bool idle = false;
  if (!isRestoreInProgress.compare_exchange_strong(idle, true)) return {};
  const RestoreFlag clear_on_exit(isRestoreInProgress);
  if (params.Timeout == std::chrono::nanoseconds::zero()) return Lookup(ctx);
  auto [limited, cancel] = base::WithTimeout(ctx, params.Timeout);
  base::Error err = Lookup(limited);
  cancel();
  return err;
}

base::Error DiscoveryWrapper::Lookup(const base::Context& ctx) {
  // Nothing was tried yet, so there is no unreachable module to report: just the context's end.
  if (ctx.Done()) {
    return base::Wrap(ctx.Err(), "tools discovery_client DiscoveryWrapper restoreURL Done failed");
  }
  // Held for the whole look-up, waits included: nobody reads the URL while it is replaced.
  std::unique_lock lock(urlRM);
  const auto backoff =
      tools::NewBackoff(kRestoreMaxDelay, {tools::BackoffWithLogger(params.logger)});
  for (;;) {
    auto entry = discoveryClient->Discovery(ctx, serviceName);
    if (entry) {
      cachedBaseUrl = std::move(entry->BackURL);
      return {};
    }
    params.logger->WarningfWithCtx(
        ctx, fmt::format("tools discovery_client restoreURL Discovery failed: {}", entry.error()));
    if (ctx.Done() || backoff->BackoffRetry(ctx)) {
      return base::Wrap(base::Error::Of(server_errors::ServiceError{
                            .Type = server_errors::kBadGateway,
                            .Title = "Bad gateway",
                            .Message = fmt::format("{} can't be reached", serviceName),
                            .HttpCode = 502}),
                        "tools discovery_client DiscoveryWrapper restoreURL BackoffRetry failed");
    }
  }
}

}  // namespace tools::remote::discovery_client
