/*
 * Defines the connector's settings as plain structs, one per section, gathered in a single record,
 * together with the tables that tie each member to its external key. Those key names are shared by
 * the configuration file, the environment variables and the echo output, so renaming one changes
 * all three. Initialize fills the record at start-up, and the rest of the program then reads it
 * through Get.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"
#include "tools/config_embedding.h"

namespace config {

// Identity of this connector.
inline constexpr std::string_view kDefaultConfigPath =
    "/etc/zentavorix/platform/plugins/file-json/config.json";
// Environment names are this prefix, the section and the key, joined by underscores in upper case:
// http.port is read from ZENTAVORIX_PLUGIN_JSON_HTTP_PORT.
inline constexpr std::string_view kEnvPrefix = "zentavorix_plugin_json";
inline constexpr std::string_view kServiceName = "file-json";
inline constexpr std::string_view kDisplayName = "File-json";
inline constexpr std::string_view kPluginGroup = "plugin_file";
inline constexpr std::string_view kConnectorKey = "file_json";
// Feeds both http.port and the port inside module.back_url in SetDefaults.
inline constexpr std::uint32_t kDefaultHttpPort = 6059;
inline constexpr std::string_view kDefaultLogPath = "/tmp/platform/file-json.log";

// The initializers in these structs are not the working defaults: lvl starts at 0 here, but
// SetDefaults makes it 4.
struct LogConfig {
  std::uint32_t lvl = 0;
  std::string path;
  bool with_response = false;
};

// Numbers may also arrive as text, from the environment for instance; one that does not convert to
// the member's type, such as "abc" for port, makes Initialize fail.
struct HttpConfig {
  std::string host;
  std::uint32_t port = 0;
  std::int64_t max_header_size = 0;  // MiB; 0: the server's default of 1 MiB
  std::int64_t read_timeout = 0;     // seconds; 0: none
};

struct RabbitMqConfig {
  std::string user;
  std::string password;
  std::string host;
  // Text, unlike http.port; a number in the file is converted, so 5673 is kept as "5673".
  std::string port;
  std::string vhost;
};

struct PathConfig {
  std::string tmp_storage;  // empty: the system's temporary directory
};

struct ModuleConfig {
  // Set separately from http.port, so moving the server to another port means setting this as
  // well.
  std::string back_url;  // where the platform reaches this connector
};

struct DiscoveryConfig {
  std::string url;
};

// Accepted and shown by `echo`; not read by this connector.
struct DatabaseConfig {
  std::int64_t max_opened_connections = 0;
  std::int64_t max_idle_connections = 0;
};

struct DebugConfig {
  bool skip_cert_verify = false;
};

// The atomic member makes this type neither copyable nor movable, so pass it by reference and
// reset it field by field, as SetDefaults does.
struct Config {
  // Its Init does the loading and receives the very record that contains it; in the echo output it
  // shows as an empty map.
  tools::ConfigEmbedding ConfigEmbedding;
  // Written by the registration task, read by the deregistration hook.
  std::atomic<std::uint64_t> DiscoveryID{0};
  LogConfig log;
  HttpConfig http;
  RabbitMqConfig rabbit_mq;
  PathConfig path;
  ModuleConfig module;
  DiscoveryConfig discovery;
  DatabaseConfig database;
  DebugConfig debug;
};

// The process-wide configuration record; loaded once by Initialize, then read-only except
// DiscoveryID.
Config& Get();

// Writes the built-in defaults into `config`.
void SetDefaults(Config& config);

// Sets the defaults, then loads the file at `path` (the default path when empty) and the
// environment into `config`. Fails when a value cannot be converted.
[[nodiscard]] base::Error Initialize(std::string_view path, Config& config = Get());

}  // namespace config

template <>
struct base::JsonFields<config::LogConfig> {
  using T = config::LogConfig;
  static constexpr auto kFields = std::tuple{Field{"lvl", &T::lvl}, Field{"path", &T::path},
                                             Field{"with_response", &T::with_response}};
};

template <>
struct base::JsonFields<config::HttpConfig> {
  using T = config::HttpConfig;
  static constexpr auto kFields = std::tuple{Field{"host", &T::host}, Field{"port", &T::port},
                                             Field{"max_header_size", &T::max_header_size},
                                             Field{"read_timeout", &T::read_timeout}};
};

template <>
struct base::JsonFields<config::RabbitMqConfig> {
  using T = config::RabbitMqConfig;
  // The echo output masks by key name, so giving "password" another name here would print its
  // value in clear text.
  static constexpr auto kFields =
      std::tuple{Field{"user", &T::user}, Field{"password", &T::password}, Field{"host", &T::host},
                 Field{"port", &T::port}, Field{"vhost", &T::vhost}};
};

template <>
struct base::JsonFields<config::PathConfig> {
  static constexpr auto kFields =
      std::tuple{Field{"tmp_storage", &config::PathConfig::tmp_storage}};
};

template <>
struct base::JsonFields<config::ModuleConfig> {
  static constexpr auto kFields = std::tuple{Field{"back_url", &config::ModuleConfig::back_url}};
};

template <>
struct base::JsonFields<config::DiscoveryConfig> {
  static constexpr auto kFields = std::tuple{Field{"url", &config::DiscoveryConfig::url}};
};

template <>
struct base::JsonFields<config::DatabaseConfig> {
  using T = config::DatabaseConfig;
  static constexpr auto kFields =
      std::tuple{Field{"max_opened_connections", &T::max_opened_connections},
                 Field{"max_idle_connections", &T::max_idle_connections}};
};

template <>
struct base::JsonFields<config::DebugConfig> {
  static constexpr auto kFields =
      std::tuple{Field{"skip_cert_verify", &config::DebugConfig::skip_cert_verify}};
};

// Nested keys form the dotted paths seen in conversion errors, such as http.port. A new section
// needs its own table above and an entry here.
template <>
struct base::JsonFields<config::Config> {
  using T = config::Config;
  static constexpr auto kFields = std::tuple{Field{"ConfigEmbedding", &T::ConfigEmbedding},
                                             Field{"DiscoveryID", &T::DiscoveryID},
                                             Field{"log", &T::log},
                                             Field{"http", &T::http},
                                             Field{"rabbit_mq", &T::rabbit_mq},
                                             Field{"path", &T::path},
                                             Field{"module", &T::module},
                                             Field{"discovery", &T::discovery},
                                             Field{"database", &T::database},
                                             Field{"debug", &T::debug}};
};
