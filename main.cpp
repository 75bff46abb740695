#include <fmt/format.h>

#include "args.h"
#include "cmd/echo.h"
#include "config/config.h"
#include "config/version.h"
#include "init_version.h"
#include "internal/tools/tracer/tracer.h"

int main(int argc, char** argv) {
  entry::initVersion();
  auto args = entry::ParseArgs(argc, argv);
  if (!args) return args.error();
  config::Initialize(args->Config);
  internal::tools::tracer::InitTracer();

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
