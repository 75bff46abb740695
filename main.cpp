#include <fmt/format.h>

#include <csignal>

#include "cmd/args.h"
#include "cmd/echo.h"
#include "cmd/init_version.h"
#include "cmd/run.h"
#include "config/config.h"
#include "config/version.h"
#include "internal/service-tools/tracer/tracer.h"
#include "lib/log/standard_logger.h"
#include "lib/termination/terminator.h"
#include "tools/logging/system-logger/system_logger.h"

int main(int argc, char** argv) {
  // Before any thread exists: every thread inherits the mask, and only the termination
  // coordinator sees these signals. A peer that hangs up must not kill the process either.
  lib::termination::BlockSignals({SIGINT, SIGTERM});
  std::signal(SIGPIPE, SIG_IGN);

  cmd::initVersion();
  auto args = cmd::ParseArgs(argc, argv);
  if (!args) return args.error();
  config::Config& cfg = config::Get();
  if (base::Error err = config::Initialize(args->Config, cfg)) lib::log::StandardFatal(err.Text());
  internal::service_tools::tracer::InitTracer();
  tools::logging::system_logger::DefaultSystemLoggerInit(
      cfg.log.path, config::kServiceName, config::ProgramVersionOrDefault(), cfg.log.lvl);

  if (args->Run) {
    cmd::Run();
    return 0;
  }
  if (args->Echo) {
    cmd::Echo(args->Echo->Format);
    return 0;
  }
  if (args->Version) {
    fmt::print("Version: {}\n", config::ProgramVersion());
    return 0;
  }
  return 1;
}
