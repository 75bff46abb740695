/*
 * Turns the command line into an Args value through a CLI11 parser. ParseArgs binds local strings
 * to the options and fills Args only once parsing has succeeded. The config path passes through
 * AbsolutePath, which works on the text and doesn't check that the file exists.
 */
#include "cmd/args.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>

namespace cmd {
namespace {

// Purely lexical, so symlinks are not resolved. "/etc/app/" loses its last slash; "/" keeps it
// thanks to the size test.
std::string Clean(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path == "-") return path;
  if (path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    return Clean(std::filesystem::path(home != nullptr ? home : "/") / path.substr(2));
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : Clean(absolute);
}

[[nodiscard]] std::expected<Args, int> ParseArgs(int argc, const char* const* argv) {
  CLI::App app;
  std::string config;
  std::string format;
  app.add_option("--config", config, "Config path");
  CLI::App* run = app.add_subcommand("run", "Run server");
  CLI::App* echo = app.add_subcommand("echo", "echo config");
  echo->add_option("--format", format, "What format to use for output: env/yaml/json");
  CLI::App* version = app.add_subcommand("version", "Version");
  // Hands options a command doesn't know up to the app, so "run --config x" works like "--config x
  // run".
  for (CLI::App* command : {run, echo, version}) command->fallthrough();
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(app.exit(e));
  }

  Args args;
  args.Config = AbsolutePath(config);
  args.Run = run->parsed();
  if (echo->parsed()) args.Echo = EchoCommand{format};
  args.Version = version->parsed();
  return args;
}

}  // namespace cmd
