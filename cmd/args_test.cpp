/*
 * Checks path resolution and command selection by running the real parser on short word lists.
 * Parse supplies the program name, so each test lists only what a user would type. Expected paths
 * are built from the current directory and HOME at run time, so the tests hold wherever they are
 * started.
 */
#include "cmd/args.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace cmd {
namespace {

// The parser takes argv[0] as the program name and not as an argument; without the inserted word
// the first real one would be lost.
[[nodiscard]] std::expected<Args, int> Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "file-json");
  return ParseArgs(static_cast<int>(words.size()), words.data());
}

TEST(ArgsTest, ConfigPathRules) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"-", "-"},
      {"/etc/app/config.json", "/etc/app/config.json"},
      {"config.yaml", cwd + "/config.yaml"},
      {"./conf/../app.json", cwd + "/app.json"},
      {"~/app.json", (std::filesystem::path(home) / "app.json").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.in), c.out) << c.in;
}

TEST(ArgsTest, SelectsExactlyTheGivenCommand) {
  auto version = Parse({"version"});
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->Version);
  EXPECT_FALSE(version->Run);
  EXPECT_FALSE(version->Echo);

  auto echo = Parse({"echo", "--format", "yaml"});
  ASSERT_TRUE(echo);
  ASSERT_TRUE(echo->Echo);
  EXPECT_EQ(echo->Echo->Format, "yaml");

  // No command at all is accepted too and leaves every selection unset; the caller has to handle
  // that case.
  auto none = Parse({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Run || none->Echo || none->Version);
}

TEST(ArgsTest, ConfigIsGlobalBeforeOrAfterTheCommand) {
  for (const auto& words : {std::vector<const char*>{"--config", "/a.json", "run"},
                            std::vector<const char*>{"run", "--config", "/a.json"}}) {
    auto args = Parse(words);
    ASSERT_TRUE(args);
    EXPECT_TRUE(args->Run);
    EXPECT_EQ(args->Config, "/a.json");
  }
}

// Help also leaves the parser as an exception, but with status 0, so error() is set even though
// nothing went wrong.
TEST(ArgsTest, ParserErrorsAndHelpEndWithTheirStatus) {
  EXPECT_EQ(Parse({"--help"}).error(), 0);
  EXPECT_NE(Parse({"unknown"}).error(), 0);
  // --format belongs to echo alone: version passes it up to the app, which doesn't know it either.
  EXPECT_NE(Parse({"version", "--format", "env"}).error(), 0);
  EXPECT_NE(Parse({"--config"}).error(), 0);
}

}  // namespace
}  // namespace cmd
