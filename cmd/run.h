#pragma once

#include "base/context.h"
#include "base/error_group.h"
#include "lib/inject/container.h"
#include "lib/termination/terminator.h"

namespace cmd {

// Serves until SIGINT or SIGTERM (or until a serving task fails), then runs the termination hooks
// in order within 30 seconds. Returns after a graceful termination; a termination that overruns,
// or one that a failed task started (the HTTP server could not listen), ends the process with a
// fatal record (status 1).
void Run();

// Resolves the HTTP server, serves it as a task of `group` and registers its graceful shutdown as
// the termination hook "httpServer" (order 2, 10 s).
void startHttpServer(const base::Context& group_ctx, base::ErrorGroup& group,
                     lib::inject::Container& container, lib::termination::Terminator& terminator);

// Resolves the registration service and registers with the discovery service as a task of
// `group` (retrying until it succeeds or the group ends); on success logs
// "plugin-service registry success" and keeps the identifier in the configuration's DiscoveryID.
// Registers the withdrawal as the termination hook "serviceRegistry" (order 1, 10 s).
void registerService(const base::Context& group_ctx, base::ErrorGroup& group,
                     lib::inject::Container& container, lib::termination::Terminator& terminator);

// Prints "Running with <n> CPUs", n being the processors this process may run on.
void runtimeConfig();

}  // namespace cmd
