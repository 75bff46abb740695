// The configuration loader over a file (JSON or YAML) and the environment. Parts are separated by
// NUL bytes: the file's extension ("json", "yaml", "yml" or anything else), the file's text, and
// an environment block of NAME=VALUE lines, each NAME taken after the prefix
// "ZENTAVORIX_PLUGIN_JSON_".
//
// Invariant: a configuration that loads writes out as JSON that loads back to the same
// configuration.

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/json_fields.h"
#include "config/config.h"
#include "fuzz/fuzz_input.h"

namespace {

// A file of this process; the extension keeps only letters and digits.
std::string Path(std::string_view extension) {
  std::string path = "/tmp/fuzz_config." + std::to_string(::getpid()) + ".";
  for (char c : extension) {
    if (std::isalnum(static_cast<unsigned char>(c))) path += c;
  }
  return path;
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  FUZZ_CHECK(file.good());
}

// The record without its run-time member, as JSON text.
std::string Text(const config::Config& record) { return base::ToJson(record); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::Split(fuzz::AsText(data, size), '\0', 3);
  if (parts.size() < 2 || parts[0].size() > 8) return 0;
  const std::string path = Path(parts[0]);
  WriteFile(path, parts[1]);

  std::vector<std::string> names;
  if (parts.size() > 2) {
    for (std::string_view line : fuzz::Split(parts[2], '\n')) {
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string name = std::string(config::kEnvPrefix) + "_" + std::string(line.substr(0, eq));
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (::setenv(name.c_str(), std::string(line.substr(eq + 1)).c_str(), 1) == 0) {
        names.push_back(std::move(name));
      }
    }
  }

  config::Config loaded;
  const base::Error err = config::Initialize(path, loaded);
  for (const std::string& name : names) ::unsetenv(name.c_str());
  std::remove(path.c_str());
  if (err) return 0;

  const std::string text = Text(loaded);
  const std::string json_path = Path("json");
  WriteFile(json_path, text);
  config::Config again;
  const base::Error again_err = config::Initialize(json_path, again);
  std::remove(json_path.c_str());
  FUZZ_CHECK(!again_err);
  // As values: texts that held bytes that are not UTF-8 come back with U+FFFD, which the writer
  // spells differently from the "\ufffd" it wrote for them.
  FUZZ_CHECK(base::ParseJson(Text(again)).value() == base::ParseJson(text).value());
  return 0;
}
