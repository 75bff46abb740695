/*
 * Exercises Initialize against real files and real environment variables, covering precedence, key
 * matching, file formats and failures. The fixture gives each test a clean environment, a private
 * directory and its own record, and Load captures standard error because problems with the file
 * show up only in the log. A file that cannot be used leaves the defaults in place and the load
 * succeeds, whereas a value that cannot be converted makes it fail.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace config {
namespace {

using ::testing::HasSubstr;

// Clearing the environment in SetUp also removes what an earlier test in the same process set and
// left behind.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names are collected first and removed afterwards, because unsetenv changes the very array
    // this loop walks.
    std::vector<std::string> ours;
    for (char** env = environ; *env != nullptr; ++env) {
      const std::string_view entry(*env);
      if (entry.starts_with("ZENTAVORIX_")) ours.emplace_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : ours) unsetenv(name.c_str());
    // Process id and test name keep tests that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("config_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteFile(const std::string& name, std::string_view content) {
    const auto path = dir_ / name;
    std::ofstream(path) << content;
    return path.string();
  }

  // Loads `path` into a fresh record and returns what was logged on standard error.
  std::string Load(const std::string& path) {
    ::testing::internal::CaptureStderr();
    // Initialize resets the record to the defaults, so a test may call Load repeatedly without
    // values carrying over from the previous file.
    const base::Error err = Initialize(path, config_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err) << err.Text();
    return log;
  }

  std::filesystem::path dir_;
  Config config_;
};

// The "Using config file" line appears even though the file could not be opened; it means that the
// load went through, not that the file was read.
TEST_F(ConfigTest, MissingFileLeavesDefaultsAndSaysSo) {
  const std::string missing = (dir_ / "absent.json").string();
  const std::string log = Load(missing);
  EXPECT_THAT(log, HasSubstr("level=error msg=\"tools ConfigEmbedding Init MergeInConfig failed: "
                             "open " +
                             missing + ": No such file or directory\""));
  EXPECT_THAT(log, HasSubstr("level=info msg=\"Using config file: " + missing + "\""));
  Config defaults;
  SetDefaults(defaults);
  EXPECT_EQ(base::ToJson(config_), base::ToJson(defaults));
}

// http.port appears in all three layers: default 6059, file 8000, environment 7000, and the last
// wins. The host is only in the file and the default, so the file's value stands. The unknown
// section is ignored without an error.
TEST_F(ConfigTest, EnvironmentOverridesFileWhichOverridesDefaults) {
  const std::string path = WriteFile("config.json", R"({
    "http": {"port": 8000, "host": "0.0.0.0"},
    "log": {"with_response": true, "lvl": "6"},
    "rabbit_mq": {"password": "secret", "port": 5673},
    "unknown": {"key": 1}
  })");
  setenv("ZENTAVORIX_PLUGIN_JSON_HTTP_PORT", "7000", 1);
  setenv("ZENTAVORIX_PLUGIN_JSON_LOG_WITH_RESPONSE", "", 1);  // set but empty still counts
  setenv("ZENTAVORIX_PLUGIN_JSON_DISCOVERYID", "42", 1);
  Load(path);
  EXPECT_EQ(config_.http.port, 7000u);
  EXPECT_EQ(config_.http.host, "0.0.0.0");
  // The file says true; the empty variable replaces it and converts to false.
  EXPECT_FALSE(config_.log.with_response);
  // Conversion works both ways: the text "6" becomes a number here, and the number 5673 becomes
  // text below.
  EXPECT_EQ(config_.log.lvl, 6u);
  EXPECT_EQ(config_.rabbit_mq.password, "secret");
  EXPECT_EQ(config_.rabbit_mq.port, "5673");
  EXPECT_EQ(config_.DiscoveryID, 42u);
  EXPECT_EQ(config_.module.back_url, "http://127.0.0.1:6059");  // not derived from http.port
}

// Covers section names, keys inside a section and a top-level key.
TEST_F(ConfigTest, KeysMatchWithoutRegardToCase) {
  Load(WriteFile("upper.json", R"({"HTTP": {"PORT": 8001}, "Log": {"Path": "/var/x.log"},
                                   "DISCOVERYID": 9})"));
  EXPECT_EQ(config_.http.port, 8001u);
  EXPECT_EQ(config_.log.path, "/var/x.log");
  EXPECT_EQ(config_.DiscoveryID, 9u);
}

TEST_F(ConfigTest, YamlFileIsReadByExtension) {
  Load(WriteFile("config.yaml",
                 "http:\n  port: 8002\nrabbit_mq:\n  vhost: \"/\"\n"
                 "debug:\n  skip_cert_verify: true\n"));
  EXPECT_EQ(config_.http.port, 8002u);
  EXPECT_EQ(config_.rabbit_mq.vhost, "/");
  EXPECT_TRUE(config_.debug.skip_cert_verify);
}

TEST_F(ConfigTest, UnreadableFilesAreLoggedAndSkipped) {
  struct Case {
    std::string name;
    std::string content;
    std::string reason;
  };
  // The log writes its message in quotes and escapes those inside it, hence the backslashes in the
  // expected reasons.
  const Case cases[] = {
      {"config.txt", "port=1", "Unsupported Config Type \\\"txt\\\""},
      {"config", "{}", "Unsupported Config Type \\\"\\\""},
      {"broken.json", "{\"http\": ", "While parsing config: "},
      {"list.json", "[1, 2]", "While parsing config: the document is not a map of keys"},
      {"broken.yaml", "http: [", "While parsing config: "},
      // Aliases: a node that holds itself, and a few lines that unfold into 10^9 values.
      {"cycle.yaml", "http: &a {port: 1, again: *a}", "While parsing config: nested deeper than"},
      {"laughs.yaml",
       "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
       "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
       "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
       "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
       "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
       "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n"
       "http: [*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]\n",
       "While parsing config: more than 10000 values"},
  };
  for (const auto& c : cases) {
    const std::string log = Load(WriteFile(c.name, c.content));
    EXPECT_THAT(log, HasSubstr("MergeInConfig failed: " + c.reason)) << c.name;
    // cycle.yaml holds port 1 before the fault, so this also shows that nothing from a rejected
    // file reaches the record.
    EXPECT_EQ(config_.http.port, kDefaultHttpPort) << c.name;
  }
}

TEST_F(ConfigTest, UnconvertibleValueFailsTheLoad) {
  struct Case {
    const char* variable;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"ZENTAVORIX_PLUGIN_JSON_HTTP_PORT", "abc",
       R"(tools ConfigEmbedding Init Unmarshal failed: cannot parse 'http.port' as uint32: "abc")"},
      {"ZENTAVORIX_PLUGIN_JSON_LOG_WITH_RESPONSE", "maybe",
       "tools ConfigEmbedding Init Unmarshal failed: cannot parse 'log.with_response' as bool"},
      {"ZENTAVORIX_PLUGIN_JSON_LOG_LVL", "-1",
       "tools ConfigEmbedding Init Unmarshal failed: cannot parse 'log.lvl'"},
  };
  // With no file present, the bad value can come only from the environment.
  const std::string path = (dir_ / "absent.json").string();
  for (const auto& c : cases) {
    setenv(c.variable, c.value, 1);
    ::testing::internal::CaptureStderr();
    const base::Error err = Initialize(path, config_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Removed before the next case, which would otherwise fail on this variable too.
    unsetenv(c.variable);
    // Only the start is compared, since some of the expected messages leave out the ending.
    EXPECT_THAT(err.Text(), ::testing::StartsWith(c.message)) << c.variable;
    // A failed conversion ends the load before this line is logged.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Using config file"))) << c.variable;
  }
}

}  // namespace
}  // namespace config
