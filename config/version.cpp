/*
 * Keeps one process-wide version string; callers receive references or views into it, so set it
 * before any of them is held.
 */
#include "config/version.h"

namespace config {
namespace {

std::string& Stored() {
  static std::string version;
  return version;
}

}  // namespace

const std::string& ProgramVersion() { return Stored(); }

void SetProgramVersion(std::string version) { Stored() = std::move(version); }

std::string_view ProgramVersionOrDefault() {
  const std::string& version = Stored();
  return version.empty() ? std::string_view("1.0.0") : std::string_view(version);
}

}  // namespace config
