/*
 * Connects the system logger to RabbitMQ at start-up and disconnects it at the end. Both functions
 * meet in one hook pointer: the first stores the hook before the logger gets it, the second takes
 * it out, detaches it from the logger and then drains it. The mutex covers only that pointer, not
 * the calls to the logger.
 */
#include "internal/remote/logs-publisher/system_log_shipping.h"

#include <fmt/format.h>

#include <mutex>

#include "tools/logging/hooks/rabbitmq_hook.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/remote/logs-producer/logs_publisher.h"

namespace internal::remote::logs_publisher {
namespace {

namespace system_logger = tools::logging::system_logger;
using tools::logging::hooks::RabbitmqHook;

// The hook that ships records, while one does; StopLogShipping takes it.
std::mutex shipping_mu;
std::shared_ptr<RabbitmqHook> shipping_hook;

}  // namespace

void InitializeSystemLogger(std::string_view log_path, std::string_view service_name,
                            std::string_view service_version, std::uint32_t level,
                            std::shared_ptr<tools::rabbitmq::Connection> connection,
                            std::uint64_t instance_id) {
  auto publisher = tools::remote::logs_producer::NewLogsPublisher(std::move(connection));
  if (!publisher) {
    // Fatalf ends the process, so `*publisher` below is reached only with a value.
    system_logger::Get().Fatalf("Fail to initialize logPublisher, error: {}", publisher.error());
  }
  auto hook = std::make_shared<RabbitmqHook>(std::move(*publisher),
                                             fmt::format("logstash.{}.system", service_name));
  {
    std::lock_guard lock(shipping_mu);
    shipping_hook = hook;
  }
  system_logger::InitializeSystemLoggerWithHooks(log_path, service_name, service_version, level,
                                                 instance_id, {hook});
}

std::size_t StopLogShipping(std::chrono::nanoseconds limit) {
  std::shared_ptr<RabbitmqHook> hook;
  {
    std::lock_guard lock(shipping_mu);
    // The swap leaves the shared slot empty, so a second call finds nothing and returns 0.
    hook.swap(shipping_hook);
  }
  if (!hook) return 0;
  // Records logged from here on go to the file and standard output only.
  system_logger::Get().Entry().GetLogger()->RemoveHook(hook);
  // Runs outside the lock, since it may wait as long as `limit`.
  return hook->Stop(limit);
}

}  // namespace internal::remote::logs_publisher
