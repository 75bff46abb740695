#include "internal/di/injector.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "api/amqp/providers.h"
#include "api/http/export-api/export_api.h"
#include "api/http/plugin-api/plugin_api.h"
#include "api/http/router.h"
#include "api/http/server.h"
#include "config/config.h"
#include "config/version.h"
#include "internal/di/formatter.h"
#include "internal/di/plugin_use_case.h"
#include "internal/di/rabbit.h"
#include "internal/di/resources.h"
#include "internal/remote/discovery-client/client.h"
#include "internal/remote/logs-publisher/logs_publisher.h"
#include "internal/remote/storage-client/storage_client.h"
#include "internal/service-tools/rest-service/rest_service.h"
#include "internal/services/metrics-service/metrics_service.h"
#include "tools/remote/discovery-service/service.h"
#include "tools/remote/http_client_service.h"

namespace internal::di {
namespace {

template <class T>
using Built = base::Result<std::shared_ptr<T>>;

// Resolves what a provider needs; the first failure is the provider's.
template <class T>
base::Error Need(lib::inject::Container& c, std::shared_ptr<T>& out) {
  auto built = c.Invoke<T>();
  if (!built) return built.error();
  out = *built;
  return {};
}

// Like the standard line logger: date and time, then the text.
[[noreturn]] void Fatal(const base::Error& err) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, err.Text().c_str());
  std::exit(1);
}

void Must(const base::Error& err) {
  if (err) Fatal(err);
}

void ProvideHttp(lib::inject::Container& c) {
  Must(c.Provide<api::http::Server>([](lib::inject::Container& c) -> Built<api::http::Server> {
    std::shared_ptr<lib::http::Router> router;
    if (base::Error err = Need(c, router)) return base::Fail(err);
    return api::http::NewServer(router);
  }));
  Must(c.Provide<lib::http::Router>([](lib::inject::Container& c) -> Built<lib::http::Router> {
    api::http::Deps deps;
    if (base::Error err = Need(c, deps.HealthCheckHandler)) return base::Fail(err);
    if (base::Error err = Need(c, deps.MetricsHandler)) return base::Fail(err);
    if (base::Error err = Need(c, deps.ModuleApiHandler)) return base::Fail(err);
    if (base::Error err = Need(c, deps.ExportApiHandler)) return base::Fail(err);
    std::shared_ptr<Resources> resources;
    if (base::Error err = Need(c, resources)) return base::Fail(err);
    deps.Collectors.push_back(NewResourcesCollector(resources));
    return api::http::NewRouter(deps);
  }));
  Must(c.Provide<api::http::health_check::Interface>(
      [](lib::inject::Container&) -> Built<api::http::health_check::Interface> {
        return api::http::health_check::NewHandler();
      }));
  Must(c.Provide<api::http::plugin_api::Handler>(
      [](lib::inject::Container& c) -> Built<api::http::plugin_api::Handler> {
        std::shared_ptr<service_tools::rest_service::Service> rest;
        std::shared_ptr<plugin_use_case::Interface> use_case;
        if (base::Error err = Need(c, rest)) return base::Fail(err);
        if (base::Error err = Need(c, use_case)) return base::Fail(err);
        return api::http::plugin_api::NewHandler(rest, use_case);
      }));
  // Shares the one plugin use case with the plugin API handler.
  Must(c.Provide<api::http::export_api::Handler>(
      [](lib::inject::Container& c) -> Built<api::http::export_api::Handler> {
        std::shared_ptr<service_tools::rest_service::Service> rest;
        std::shared_ptr<plugin_use_case::Interface> use_case;
        if (base::Error err = Need(c, rest)) return base::Fail(err);
        if (base::Error err = Need(c, use_case)) return base::Fail(err);
        return api::http::export_api::NewHandler(rest, use_case);
      }));
  Must(c.Provide<api::http::metrics::Handler>(
      [](lib::inject::Container& c) -> Built<api::http::metrics::Handler> {
        std::shared_ptr<services::metrics_service::Service> metrics;
        std::shared_ptr<service_tools::rest_service::Service> rest;
        if (base::Error err = Need(c, metrics)) return base::Fail(err);
        if (base::Error err = Need(c, rest)) return base::Fail(err);
        return api::http::metrics::NewHandler(metrics, rest);
      }));
}

namespace remote = tools::remote;

constexpr std::int64_t kHeartbeatIntervalSeconds = 30;

// The client every request to the platform goes through: traced, then logged (successful
// heartbeats excepted), then sent.
Built<remote::HTTPClientService> provideHTTPClientService(lib::inject::Container&) {
  return remote::NewHTTPClientService(
      {remote::WithLogger({.logger = remote::SystemLogger(),
                           .formatter = formatter,
                           .skip_paths = {.OKStatus = HeartbeatPaths(), .AllStatuses = {}},
                           .with_response = config::Get().log.with_response}),
       remote::WithTraceInjection()});
}

Built<remote::discovery_service::Interface> provideDiscoveryService(lib::inject::Container& c) {
  std::shared_ptr<remote::discovery_client::Interface> client;
  if (base::Error err = Need(c, client)) return base::Fail(err);
  return remote::discovery_service::NewService(client, kHeartbeatIntervalSeconds);
}

void ProvideClients(lib::inject::Container& c) {
  Must(c.Provide<remote::discovery_client::Interface>(
      [](lib::inject::Container& c) -> Built<remote::discovery_client::Interface> {
        std::shared_ptr<remote::HTTPClientService> http;
        if (base::Error err = Need(c, http)) return base::Fail(err);
        const config::Config& cfg = config::Get();
        return ::internal::remote::discovery_client::NewClient(
            http, cfg.module.back_url, cfg.discovery.url, std::string(config::ProgramVersion()));
      }));
  Must(c.Provide<remote::storage_client::Interface>(
      [](lib::inject::Container& c) -> Built<remote::storage_client::Interface> {
        std::shared_ptr<remote::HTTPClientService> http;
        std::shared_ptr<remote::discovery_client::Interface> discovery;
        if (base::Error err = Need(c, http)) return base::Fail(err);
        if (base::Error err = Need(c, discovery)) return base::Fail(err);
        return ::internal::remote::storage_client::NewClient(http, discovery);
      }));
  Must(c.Provide<remote::HTTPClientService>(provideHTTPClientService));
}

void ProvidePlugin(lib::inject::Container& c) {
  Must(c.Provide<plugin_use_case::Interface>(
      [provider =
           pluginUseCaseProvider](lib::inject::Container& c) -> Built<plugin_use_case::Interface> {
        Deps deps;
        if (base::Error err = Need(c, deps.StorageClient)) return base::Fail(err);
        if (base::Error err = Need(c, deps.HttpService)) return base::Fail(err);
        std::shared_ptr<Resources> resources;
        if (base::Error err = Need(c, resources)) return base::Fail(err);
        deps.DocumentMemory = resources->DocumentMemory;
        deps.DocumentFiles = resources->DocumentFiles;
        deps.Helpers = resources->Helpers;
        deps.TmpStorage = config::Get().path.tmp_storage;
        return provider(deps);
      }));
  Must(c.Provide<Resources>(
      [](lib::inject::Container&) -> Built<Resources> { return provideResources(); }));
}

void ProvideServices(lib::inject::Container& c) {
  Must(c.Provide<service_tools::rest_service::Service>(
      [](lib::inject::Container&) -> Built<service_tools::rest_service::Service> {
        return service_tools::rest_service::NewRestService();
      }));
  Must(c.Provide<services::metrics_service::Service>(
      [](lib::inject::Container&) -> Built<services::metrics_service::Service> {
        return services::metrics_service::NewService();
      }));
  Must(c.Provide<remote::discovery_service::Interface>(provideDiscoveryService));
}

// Built on first use: the registration task asks for the connection once registered; nothing
// asks for the consumer router and server or the log publisher.
void ProvideMessaging(lib::inject::Container& c) {
  Must(c.Provide<tools::rabbitmq::Connection>(
      [](lib::inject::Container&) -> Built<tools::rabbitmq::Connection> {
        return provideRabbit(config::Get().rabbit_mq);
      }));
  Must(c.Provide<tools::rabbitmq::Router>(
      [](lib::inject::Container&) -> Built<tools::rabbitmq::Router> {
        return api::amqp::ProvideRabbitRouter();
      }));
  Must(c.Provide<tools::rabbitmq::Server>(
      [](lib::inject::Container& c) -> Built<tools::rabbitmq::Server> {
        std::shared_ptr<tools::rabbitmq::Connection> connection;
        std::shared_ptr<tools::rabbitmq::Router> router;
        if (base::Error err = Need(c, connection)) return base::Fail(err);
        if (base::Error err = Need(c, router)) return base::Fail(err);
        return api::amqp::ProvideRabbitServer(connection, router);
      }));
  Must(c.Provide<remote::logs_producer::LogsPublisher>(
      [](lib::inject::Container& c) -> Built<remote::logs_producer::LogsPublisher> {
        std::shared_ptr<tools::rabbitmq::Connection> connection;
        if (base::Error err = Need(c, connection)) return base::Fail(err);
        return ::internal::remote::logs_publisher::NewLogsPublisher(connection);
      }));
}

}  // namespace

std::shared_ptr<lib::inject::Container> MakeInjector() {
  auto container = std::make_shared<lib::inject::Container>();
  ProvideHttp(*container);
  ProvideClients(*container);
  ProvideServices(*container);
  ProvidePlugin(*container);
  ProvideMessaging(*container);
  return container;
}

}  // namespace internal::di
