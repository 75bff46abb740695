#include "tools/remote/discovery-service/service.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "tools/backoff.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/remote/discovery-service/heartbeat.h"
#include "tools/remote/logger.h"

namespace tools::remote::discovery_service {
namespace {

constexpr std::chrono::seconds kRegisterMaxDelay{15};

using logging::system_logger::Get;

class service final : public Interface {
 public:
  service(std::shared_ptr<discovery_client::Interface> client, std::int64_t heartbeat_interval)
      : client(std::move(client)), heartbeatInterval(heartbeat_interval) {}

  // Nothing of the service outlives it.
  ~service() override { StopHeartbeat(); }

  bool Deregister(const base::Context& ctx, const std::string& address, std::uint64_t id) override {
    const bool sent = client->Deregister(ctx, address, id);
    if (!sent) Get().ErrorfWithCtx(ctx, "discovery_service service Deregister Deregister failed");
    StopHeartbeat();
    return sent;
  }

  [[nodiscard]] base::Result<std::uint64_t> Register(const base::Context& ctx,
                                                     const RegisterParams& params) override {
    auto id = register_(ctx, params.Address, params.RoleModel);
    if (!id) return id;
    auto heartbeat = std::make_unique<Heartbeat>(
        ctx, std::chrono::seconds(heartbeatInterval),
        [this, address = params.Address, role_model = params.RoleModel](
            const base::Context& beat_ctx) { Beat(beat_ctx, address, role_model); });
    std::unique_ptr<Heartbeat> earlier;
    {
      std::lock_guard lock(heartbeat_mu_);
      earlier = std::exchange(cancelHeartbeat, std::move(heartbeat));
    }
    return id;  // `earlier`, if any, stops here
  }

 private:
  // The registration loop ("register" is a keyword). Only the end of `ctx` ends it unregistered.
  [[nodiscard]] base::Result<std::uint64_t> register_(
      const base::Context& ctx, const std::string& address,
      const std::optional<discovery_client::RoleModel>& role_model) {
    const auto backoff = tools::NewBackoff(
        kRegisterMaxDelay, {tools::BackoffWithLogger(tools::remote::SystemLogger())});
    for (;;) {
      const auto [registered, id] = client->Register(ctx, address, role_model);
      // A confirmed registration counts once the registry also lists the module.
      if (registered && client->HealthCheckMe(ctx)) return id;
      if (base::Error err = backoff->BackoffRetry(ctx)) {
        const base::Error failed = base::Wrap(
            err, registered
                     ? "discovery_service service register HealthCheck failed: please, check "
                       "back_url"
                     : "discovery_service service register BackoffRetry failed");
        Get().ErrorlnWithCtx(ctx, failed.Text());
        return base::Fail(failed);
      }
    }
  }

  void Beat(const base::Context& ctx, const std::string& address,
            const std::optional<discovery_client::RoleModel>& role_model) {
    const base::Error err = client->Heartbeat(ctx);
    if (!err) return;
    // The loop blocks the task's thread, so no beats go out while it retries; NextTick then folds
    // the missed ticks into one.
    if (err.Is(discovery_client::ErrServiceNotRegistered)) {
      // The new identifier is not kept: deregistration goes on using the first one.
      if (auto id = register_(ctx, address, role_model); !id) {
        Get().WarningfWithCtx(ctx, "discovery_client client Register register failed: {}",
                              id.error());
      }
      return;
    }
    Get().WarningfWithCtx(ctx, "discovery_client client Register heartbeat failed: {}", err);
  }

  void StopHeartbeat() {
    std::unique_ptr<Heartbeat> running;
    {
      std::lock_guard lock(heartbeat_mu_);
      // The move leaves the member null, so a second stop, as when the destructor follows
      // Deregister, finds nothing to join.
      running = std::move(cancelHeartbeat);
    }
    // Destroyed outside the lock: it joins the task.
  }

  const std::shared_ptr<discovery_client::Interface> client;
  const std::int64_t heartbeatInterval;  // seconds
  // The running heartbeat; handed over under the lock, stopped and joined outside it.
  std::unique_ptr<Heartbeat> cancelHeartbeat;
  std::mutex heartbeat_mu_;
};

}  // namespace

std::shared_ptr<Interface> NewService(std::shared_ptr<discovery_client::Interface> client,
                                      std::int64_t heartbeat_interval_seconds) {
  if (!client) throw std::invalid_argument("is nil!");
  // The interval becomes the period that NextTick divides by, so zero must not get through.
  if (heartbeat_interval_seconds <= 0) {
    throw std::invalid_argument("heartbeat interval must be positive");
  }
  return std::make_shared<service>(std::move(client), heartbeat_interval_seconds);
}

}  // namespace tools::remote::discovery_service
