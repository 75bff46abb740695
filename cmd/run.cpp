#include "cmd/run.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>

#include "api/http/server.h"
#include "base/error_group.h"
#include "base/processors.h"
#include "config/config.h"
#include "config/version.h"
#include "internal/di/get_from_di.h"
#include "internal/di/injector.h"
#include "internal/remote/logs-publisher/system_log_shipping.h"
#include "lib/http/server.h"
#include "lib/termination/terminator.h"
#include "lib/trace/tracer.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/rabbitmq/connection.h"
#include "tools/remote/discovery-service/service.h"

namespace cmd {
namespace {

namespace system_logger = tools::logging::system_logger;
namespace logs_publisher = internal::remote::logs_publisher;

constexpr std::chrono::seconds kTerminationLimit{30};
constexpr std::chrono::seconds kHookTimeout{10};
// How long records still queued for RabbitMQ may take to go out once termination is over.
constexpr std::chrono::seconds kLogShippingDrain{5};

}  // namespace

void startHttpServer(const base::Context& group_ctx, base::ErrorGroup& group,
                     lib::inject::Container& container, lib::termination::Terminator& terminator) {
  auto server = internal::di::GetFromDI<api::http::Server>(container);
  group.Go([server, group_ctx]() -> base::Error {
    base::Error err = server->Start(group_ctx);
    if (!err) return {};
    system_logger::Get().ErrorlnWithCtx(group_ctx, err.Text());
    // The "httpServer" hook's graceful shutdown ends Start too: that is no failure.
    if (err.Is(lib::http::kErrServerClosed)) return {};
    return base::Wrap(err, "cmd startHttpServer Start failed");
  });
  terminator.Add({.name = "httpServer",
                  .order = 2,
                  .timeout = kHookTimeout,
                  .run = [server](const base::Context& ctx) {
                    if (base::Error err = server->Shutdown(ctx)) {
                      system_logger::Get().ErrorlnWithCtx(ctx, err.Text());
                    }
                  }});
}

void registerService(const base::Context& group_ctx, base::ErrorGroup& group,
                     lib::inject::Container& container, lib::termination::Terminator& terminator) {
  auto service = internal::di::GetFromDI<tools::remote::discovery_service::Interface>(container);
  group.Go([service, group_ctx, &container]() -> base::Error {
    auto id = service->Register(group_ctx, {.Address = config::Get().discovery.url});
    // Register gives up only once the group context has ended, when termination is under way:
    // that is no failure of the service.
    if (!id && group_ctx.Done()) return {};
    if (!id) return base::Wrap(id.error(), "cmd - registerService Register failed");
    system_logger::Get().InfofWithCtx(group_ctx, "plugin-service registry success");
    config::Config& cfg = config::Get();
    cfg.DiscoveryID = *id;
    // Opening the broker connection only now keeps an unregistered service off the broker; a
    // service that cannot ship its logs ends here (fatal record, status 1).
    auto connection = internal::di::GetFromDI<tools::rabbitmq::Connection>(container);
    logs_publisher::InitializeSystemLogger(cfg.log.path, config::kServiceName,
                                           config::ProgramVersionOrDefault(), cfg.log.lvl,
                                           connection, *id);
    return {};
  });
  terminator.Add({.name = "serviceRegistry",
                  .order = 1,
                  .timeout = kHookTimeout,
                  .run = [service](const base::Context& ctx) {
                    (void)service->Deregister(ctx, config::Get().discovery.url,
                                              config::Get().DiscoveryID);
                  }});
}

void runtimeConfig() {
  fmt::print("Running with {} CPUs\n", base::UsableProcessors());
  // Log records go to standard output unbuffered; keep this line ahead of them.
  std::fflush(stdout);
}

void Run() {
  runtimeConfig();
  const auto container = internal::di::MakeInjector();

  auto [ctx, span] =
      lib::trace::GetTracerProvider()->GetTracer("cmd").Start(base::Context::Background(), "Run");

  lib::termination::Terminator terminator(ctx, {SIGINT, SIGTERM});
  const lib::log::Entry coordinator_log = system_logger::Get().WithContext(terminator.AppContext());
  terminator.SetLogger([coordinator_log](lib::log::Level level, const std::string& message) {
    coordinator_log.Log(level, message);
  });

  // A task's error starts the termination, and ends the process with status 1 once that is done.
  base::ErrorGroup group(terminator.AppContext());
  startHttpServer(group.GroupContext(), group, *container, terminator);
  registerService(group.GroupContext(), group, *container, terminator);

  if (base::Error err = terminator.Wait(group.GroupContext(), kTerminationLimit)) {
    system_logger::Get().WithContext(ctx).Fatalf("cmd - Run Wait failed: {}", err);
  }
  // The tasks end with the group context; a failure (the server could not listen) must not
  // end the process as a success.
  const base::Error failed = group.Wait();
  span->End();
  logs_publisher::StopLogShipping(kLogShippingDrain);
  if (failed) system_logger::Get().WithContext(ctx).Fatalf("cmd - Run failed: {}", failed);
}

}  // namespace cmd
