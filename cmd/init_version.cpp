/*
 * Finds this program's version in a connector table linked into the binary and stores it in the
 * config. VersionFromTable does the parsing and lookup on any text and returns errors; initVersion
 * feeds it the embedded bytes and turns an error into exit status 1.
 */
#include "cmd/init_version.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/json_fields.h"
#include "config/config.h"
#include "config/version.h"

// The bytes of CONNECTORS.json, assembled into the binary by the build.
extern "C" const char kConnectorsJson[];
// Marks the position just past the last byte. The length comes from subtracting the two symbols,
// so the table needs no terminating zero.
extern "C" const char kConnectorsJson_end[];

namespace cmd {

struct connector {
  std::string Version;
  std::string Port;  // carried for the platform; this program's port comes from its configuration
};

}  // namespace cmd

// Tells FromJson which JSON keys fill which members. It has to be declared before VersionFromTable
// uses FromJson on the map, hence the break in namespace cmd.
template <>
struct base::JsonFields<cmd::connector> {
  static constexpr auto kFields =
      std::tuple{Field{"version", &cmd::connector::Version}, Field{"port", &cmd::connector::Port}};
};

namespace cmd {

[[nodiscard]] base::Result<std::string> VersionFromTable(std::string_view table,
                                                         std::string_view connector_key) {
  auto connectors = base::FromJson<std::map<std::string, connector>>(table);
  if (!connectors) return base::Fail(connectors.error());
  const auto row = connectors->find(std::string(connector_key));
  if (row == connectors->end()) {
    return base::Fail(base::Error::New("cannot find key for plugin " + std::string(connector_key) +
                                       " in CONNECTORS.json file"));
  }
  return row->second.Version;
}

void initVersion() {
  const std::string_view table(kConnectorsJson, kConnectorsJson_end - kConnectorsJson);
  auto version = VersionFromTable(table, config::kConnectorKey);
  if (!version) {
    std::fprintf(stderr, "%s\n", version.error().Text().c_str());
    std::exit(1);
  }
  config::SetProgramVersion(std::move(*version));
}

}  // namespace cmd
