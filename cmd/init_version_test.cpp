/*
 * Tests the lookup on small inline tables, then the start-up path on the table built into the
 * binary.
 */
#include "cmd/init_version.h"

#include <gtest/gtest.h>

#include "config/version.h"

namespace cmd {
namespace {

TEST(InitVersionTest, ReadsOnlyTheGivenConnectorsVersion) {
  auto version = VersionFromTable(
      R"({"file_csv":{"version":"1.0.0","port":"1"},"file_json":{"version":"2.7.1","port":"9653"}})",
      "file_json");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "2.7.1");
}

// Covers three failures: a missing key, cut-off JSON, and a version given as a number, which is
// not converted to a string.
TEST(InitVersionTest, FailsWithoutTheKeyOrOnBadJson) {
  EXPECT_EQ(VersionFromTable(R"({"file_csv":{"version":"1"}})", "file_json").error().Text(),
            "cannot find key for plugin file_json in CONNECTORS.json file");
  EXPECT_TRUE(VersionFromTable(R"({"file_json":)", "file_json").error());
  EXPECT_TRUE(VersionFromTable(R"({"file_json":{"version":2}})", "file_json").error());
}

// Depends on the embedded table: a new version there needs the same change here. A failed lookup
// would end the whole test process, not just this test.
TEST(InitVersionTest, EmbeddedTableNamesThisConnector) {
  initVersion();
  EXPECT_EQ(config::ProgramVersion(), "2.7.1");
}

}  // namespace
}  // namespace cmd
