#pragma once

#include <expected>
#include <optional>
#include <string>

namespace cmd {

struct EchoCommand {
  std::string Format;
};

// The command line: the global --config flag and exactly one command.
struct Args {
  std::string Config;  // already made absolute; empty when not given
  bool Run = false;
  std::optional<EchoCommand> Echo;
  bool Version = false;
};

// Parses the command line. On a help request or a parse error the usage or the error has been
// printed and the process's exit status is returned instead.
[[nodiscard]] std::expected<Args, int> ParseArgs(int argc, const char* const* argv);

// An absolute path stays, "~/" is replaced by the home directory, "-" stays, any other relative
// path is made absolute against the working directory. Empty stays empty.
std::string AbsolutePath(const std::string& path);

}  // namespace cmd
