/*
 * Checks the name of each named column type and the fallback.
 */
#include "tools/types/enums.h"

#include <gtest/gtest.h>

namespace tools::types {
namespace {

TEST(ColumnTypeTest, ToStringNamesTheBaseTypesAndFallsBackToString) {
  // 9 and -1 match no named constant, yet both must give "string".
  const std::pair<ColumnType, std::string_view> cases[] = {
      {ColumnTypeString, "string"}, {ColumnTypeNumber, "int"}, {ColumnTypeDate, "timestamp"},
      {ColumnTypeBoolean, "bool"},  {ColumnType{9}, "string"}, {ColumnType{-1}, "string"},
  };
  for (const auto& [type, want] : cases) {
    // Prints the number to show which case failed.
    EXPECT_EQ(ToString(type), want) << static_cast<std::int64_t>(type);
  }
}

}  // namespace
}  // namespace tools::types
