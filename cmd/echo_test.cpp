/*
 * Checks the text Marshal produces for a record that holds the built-in defaults. The JSON and
 * YAML forms are compared whole with the two literals below, while the env form is checked by its
 * line count, its first line and some samples. The fixture fills a new record for each test, so a
 * default changed in SetDefaults must be changed in both literals too.
 */
#include "cmd/echo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cmd {
namespace {

using ::testing::HasSubstr;

// Compared byte for byte, including the indent and the lack of a final newline. Keys sort by byte
// value, so "DiscoveryID" comes before "database".
constexpr std::string_view kDefaultsJson = R"({
    "ConfigEmbedding": {},
    "DiscoveryID": 0,
    "database": {
        "max_idle_connections": 10,
        "max_opened_connections": 10
    },
    "debug": {
        "skip_cert_verify": false
    },
    "discovery": {
        "url": "http://127.0.0.1:6011"
    },
    "http": {
        "host": "127.0.0.1",
        "max_header_size": 0,
        "port": 6059,
        "read_timeout": 0
    },
    "log": {
        "lvl": 4,
        "path": "/tmp/platform/file-json.log",
        "with_response": false
    },
    "module": {
        "back_url": "http://127.0.0.1:6059"
    },
    "path": {
        "tmp_storage": ""
    },
    "rabbit_mq": {
        "host": "127.0.0.1",
        "password": "********",
        "port": "5672",
        "user": "guest",
        "vhost": ""
    }
})";

// Text that would otherwise read as a number or as nothing keeps its quotes: "5672" is a string,
// 6059 a number.
constexpr std::string_view kDefaultsYaml = R"(ConfigEmbedding: {}
DiscoveryID: 0
database:
  max_idle_connections: 10
  max_opened_connections: 10
debug:
  skip_cert_verify: false
discovery:
  url: http://127.0.0.1:6011
http:
  host: 127.0.0.1
  max_header_size: 0
  port: 6059
  read_timeout: 0
log:
  lvl: 4
  path: /tmp/platform/file-json.log
  with_response: false
module:
  back_url: http://127.0.0.1:6059
path:
  tmp_storage: ""
rabbit_mq:
  host: 127.0.0.1
  password: "********"
  port: "5672"
  user: guest
  vhost: "")";

// The built-in defaults.
class EchoTest : public ::testing::Test {
 protected:
  void SetUp() override { config::SetDefaults(config_); }

  config::Config config_;
};

TEST_F(EchoTest, JsonAndYamlFormsShowTheDefaultsWithThePasswordMasked) {
  EXPECT_EQ(Marshal(config_, "json"), kDefaultsJson);
  EXPECT_EQ(Marshal(config_, "anything else"), kDefaultsJson);
  EXPECT_EQ(Marshal(config_, "yaml"), kDefaultsYaml);
  // The default password is empty, so only a set one can show that no format leaks it.
  config_.rabbit_mq.password = "secret";
  for (const char* format : {"json", "yaml", "env"}) {
    EXPECT_THAT(Marshal(config_, format), ::testing::Not(HasSubstr("secret"))) << format;
  }
}

TEST_F(EchoTest, EnvFormatHasOneLinePerKey) {
  const std::string env = Marshal(config_, "env");
  // One line per leaf: DiscoveryID 1, database 2, debug 1, discovery 1, http 4, log 3, module 1,
  // path 1, rabbit_mq 5.
  EXPECT_EQ(std::count(env.begin(), env.end(), '\n'), 19);
  // Breadth first puts the top-level value ahead of the nested sections.
  EXPECT_THAT(env, ::testing::StartsWith("ZENTAVORIX_PLUGIN_JSON_DISCOVERYID=0\n"));
  for (const char* line : {"ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=6059\n",
                           "ZENTAVORIX_PLUGIN_JSON_LOG_WITH_RESPONSE=false\n",
                           "ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=********\n",
                           "ZENTAVORIX_PLUGIN_JSON_PATH_TMP_STORAGE=\n",
                           "ZENTAVORIX_PLUGIN_JSON_MODULE_BACK_URL=http://127.0.0.1:6059\n"}) {
    EXPECT_THAT(env, HasSubstr(line));
  }
  // An empty map has no leaf and so gives no line.
  EXPECT_THAT(env, ::testing::Not(HasSubstr("CONFIGEMBEDDING")));
}

}  // namespace
}  // namespace cmd
