/*
 * Holds the process-wide record and fills it in layers: built-in defaults first, then whatever the
 * embedded loader finds in the file and the environment.
 */
#include "config/config.h"

namespace config {

// Built on the first call, with zero values until Initialize or SetDefaults runs.
Config& Get() {
  static Config config;
  return config;
}

void SetDefaults(Config& config) {
  config.DiscoveryID = 0;
  config.log = {.lvl = 4, .path = std::string(kDefaultLogPath), .with_response = false};
  config.http = {
      .host = "127.0.0.1", .port = kDefaultHttpPort, .max_header_size = 0, .read_timeout = 0};
  config.rabbit_mq = {
      .user = "guest", .password = "", .host = "127.0.0.1", .port = "5672", .vhost = ""};
  config.path = {.tmp_storage = ""};
  // Derived from the default port once, here: changing http.port alone leaves it as it is.
  config.module = {.back_url = "http://127.0.0.1:" + std::to_string(kDefaultHttpPort)};
  config.discovery = {.url = "http://127.0.0.1:6011"};
  config.database = {.max_opened_connections = 10, .max_idle_connections = 10};
  config.debug = {.skip_cert_verify = false};
}

base::Error Initialize(std::string_view path, Config& config) {
  // Must come first: keys set nowhere else keep these values, and a repeated load starts afresh.
  SetDefaults(config);
  return config.ConfigEmbedding.Init(path.empty() ? kDefaultConfigPath : path, config, kEnvPrefix);
}

}  // namespace config
