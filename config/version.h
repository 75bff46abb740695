#pragma once

#include <string>
#include <string_view>

namespace config {

// The program version, read from the embedded connector table once at start-up, before anything
// else runs; empty until then.
const std::string& ProgramVersion();
void SetProgramVersion(std::string version);

// The program version, or "1.0.0" when it is empty (what the tracing resource, the health check
// and the system logger report).
std::string_view ProgramVersionOrDefault();

}  // namespace config
