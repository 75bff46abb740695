#include "cmd/run.h"

#include <fmt/format.h>
#include <sched.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "base/error_group.h"
#include "lib/termination/terminator.h"
#include "lib/trace/tracer.h"
#include "tools/logging/system-logger/system_logger.h"

namespace cmd {
namespace {

constexpr std::chrono::seconds kTerminationLimit{30};

int AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

void runtimeConfig() {
  fmt::print("Running with {} CPUs\n", AvailableCpus());
  // Log records go to standard output unbuffered; keep this line ahead of them.
  std::fflush(stdout);
}

void Run() {
  namespace system_logger = tools::logging::system_logger;
  runtimeConfig();

  auto [ctx, span] =
      lib::trace::GetTracerProvider()->GetTracer("cmd").Start(base::Context::Background(), "Run");

  lib::termination::Terminator terminator(ctx, {SIGINT, SIGTERM});
  const lib::log::Entry coordinator_log = system_logger::Get().WithContext(terminator.AppContext());
  terminator.SetLogger([coordinator_log](lib::log::Level level, std::string message) {
    coordinator_log.Log(level, message);
  });

  base::ErrorGroup group(terminator.AppContext());
  // A task's error only starts the termination; the group's outcome is not collected.

  if (base::Error err = terminator.Wait(group.GroupContext(), kTerminationLimit)) {
    system_logger::Get().WithContext(ctx).Fatalf("cmd - Run Wait failed: {}", err);
  }
  span->End();
}

}  // namespace cmd
