#pragma once

namespace cmd {

// Serves until SIGINT or SIGTERM (or until a serving task fails), then runs the termination hooks
// in order within 30 seconds. Returns after a graceful termination; a termination that overruns
// ends the process with a fatal record (status 1).
void Run();

// Prints "Running with <n> CPUs", n being the processors this process may run on.
void runtimeConfig();

}  // namespace cmd
