/*
 * Checks how a column record is read from JSON and written back.
 */
#include "tools/types/tabular.h"

#include <gtest/gtest.h>

namespace tools::types {
namespace {

TEST(ColumnInfoTest, BindsKeysInAnyCaseAndWritesFieldNames) {
  // These keys begin in lower case, unlike the declared ones, and must still bind.
  auto column = base::FromJson<ColumnInfo>(R"({"name":"a","path":"0","type":"int","baseType":1})");
  ASSERT_TRUE(column) << column.error().Text();
  EXPECT_EQ(column->Name, "a");
  EXPECT_EQ(column->Path, "0");
  EXPECT_EQ(column->Type, "int");
  EXPECT_EQ(column->BaseType, ColumnTypeNumber);
  // Writing uses the declared spelling, not the one read.
  EXPECT_EQ(base::ToJson(*column), R"({"Name":"a","Path":"0","Type":"int","BaseType":1})");
}

}  // namespace
}  // namespace tools::types
