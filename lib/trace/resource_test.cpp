/*
 * Tests how resources are merged, defaulted and read from the environment. The merge and default
 * tests work on plain values, while the environment tests share a fixture that clears the two
 * variables before each test and puts them back afterwards. Those variables belong to the whole
 * process, so the environment tests must not run in parallel threads of one process.
 */
#include "lib/trace/resource.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace lib::trace {
namespace {

TEST(ResourceTest, MergeLetsTheSecondWinAndReconcilesSchemaUrls) {
  struct Case {
    std::string a_url;
    std::string b_url;
    std::string merged_url;
    bool conflict;
  };
  // Covers neither URL set, only one side set, both equal and both different; only the last is a
  // conflict.
  const Case cases[] = {
      {"", "", "", false},
      {"", "https://x/1", "https://x/1", false},
      {"https://x/1", "", "https://x/1", false},
      {"https://x/1", "https://x/1", "https://x/1", false},
      {"https://x/1", "https://x/2", "", true},
  };
  for (const Case& c : cases) {
    const Resource a(Attributes{{"service.name", "a"}, {"only.a", true}}, c.a_url);
    const Resource b(Attributes{{"service.name", "b"}, {"only.b", std::int64_t{2}}}, c.b_url);
    const auto [merged, error] = Merge(a, b);
    // The URLs are streamed into the message because a failure inside the loop would not otherwise
    // show which case it came from.
    EXPECT_EQ(merged.schema_url(), c.merged_url) << c.a_url << " + " << c.b_url;
    EXPECT_EQ(error.Is(kSchemaUrlConflict), c.conflict) << c.a_url << " + " << c.b_url;
    // Checked for the conflicting case too: the attributes are merged in full even when the schema
    // URLs clash. The shared "service.name" must come from `b`.
    EXPECT_EQ(merged.attributes(),
              (Attributes{{"only.a", true}, {"only.b", std::int64_t{2}}, {"service.name", "b"}}));
  }
}

TEST(ResourceTest, DefaultNamesTheExecutableAndThisLibrary) {
  const Resource resource = Resource::Default();
  // Holds only while the test binary is called lib_trace_test, since the suffix is the running
  // executable's file name.
  EXPECT_EQ(resource.GetString("service.name"), "unknown_service:lib_trace_test");
  EXPECT_EQ(resource.GetString("telemetry.sdk.language"), "cpp");
  EXPECT_FALSE(resource.GetString("telemetry.sdk.name").empty());
  EXPECT_FALSE(resource.GetString("telemetry.sdk.version").empty());
}

// Sets the two resource variables for one test and restores them afterwards.
class EnvironmentTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"OTEL_RESOURCE_ATTRIBUTES", "OTEL_SERVICE_NAME"};

  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      const char* value = getenv(kNames[i]);
      // The optional stays empty for an unset variable, which keeps that state apart from a
      // variable set to empty text.
      if (value != nullptr) saved_[i] = value;
      // Cleared so that a value inherited from the calling shell cannot change a test's result.
      unsetenv(kNames[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        // A variable that was unset before the test must be removed again, or a value set by the
        // test would leak into later ones.
        unsetenv(kNames[i]);
      }
    }
  }

  std::optional<std::string> saved_[2];
};

TEST_F(EnvironmentTest, ReadsAttributesSkippingMalformedPairs) {
  // "noequals" has no separator, "=nokey" has an empty key and "%zz" is no valid escape, so all
  // three are skipped. "c=" is kept with an empty value.
  setenv("OTEL_RESOURCE_ATTRIBUTES",
         "a=1, b = x%20y%2Cz ,noequals,=nokey,bad=%zz,c=,d=e=f,service.name=from-list", 1);
  const Resource resource = Resource::FromEnvironment();
  EXPECT_EQ(
      resource.attributes(),
      (Attributes{
          {"a", "1"}, {"b", "x y,z"}, {"c", ""}, {"d", "e=f"}, {"service.name", "from-list"}}));
  EXPECT_EQ(resource.schema_url(), "");
}

TEST_F(EnvironmentTest, ServiceNameVariableWins) {
  setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-list", 1);
  setenv("OTEL_SERVICE_NAME", "from-variable", 1);
  EXPECT_EQ(Resource::FromEnvironment().GetString("service.name"), "from-variable");

  // A variable that is set but empty counts as absent, so the name from the list shows through
  // again.
  setenv("OTEL_SERVICE_NAME", "", 1);
  EXPECT_EQ(Resource::FromEnvironment().GetString("service.name"), "from-list");
}

TEST_F(EnvironmentTest, NothingSetGivesNoAttributes) {
  EXPECT_TRUE(Resource::FromEnvironment().attributes().empty());
}

}  // namespace
}  // namespace lib::trace
