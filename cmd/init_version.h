#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace cmd {

// The version of `connector_key` in a connector table: a JSON object from connector key to
// {"version": "...", "port": "..."}.
[[nodiscard]] base::Result<std::string> VersionFromTable(std::string_view table,
                                                         std::string_view connector_key);

// Sets the program version from the connector table compiled into the binary. Start-up cannot go
// on without it: a table that cannot be read or lacks this connector ends the process.
void initVersion();

}  // namespace cmd
