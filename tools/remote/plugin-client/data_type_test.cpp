/*
 * Checks the row list's JSON form in both directions: how absent, empty, plain and pre-encoded
 * rows are written, which numbers turn into null, and what input is refused.
 */
#include "tools/remote/plugin-client/data_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tools::remote::plugin_client {
namespace {

using types::DataItem;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DataTypeTest, WritesAbsentEmptyAndRowsWithSortedKeys) {
  const struct {
    std::string_view name;
    DataType rows;
    std::string_view want;
  } cases[] = {
      {"absent", DataType{}, "null"},
      {"empty", std::vector<DataItem>{}, "[]"},
      {"keys in byte order at every depth",
       std::vector<DataItem>{
           {{"2", "c"}, {"10", true}, {"1", nullptr}, {"0", {{"b", 1}, {"a", 2}}}}, {}},
       R"([{"0":{"a":2,"b":1},"1":null,"10":true,"2":"c"},{}])"},
      {"already encoded", DataType::Encoded(R"([{"0":1}])"), R"([{"0":1}])"},
  };
  // Each case is copied, since MarshalJSON takes a mutable reference and the table is const.
  for (auto [name, rows, want] : cases) {
    EXPECT_EQ(base::ToJson(rows), want) << name;
    auto marshalled = MarshalJSON(rows);
    ASSERT_TRUE(marshalled) << name;
    EXPECT_EQ(*marshalled, want) << name;
  }
}

TEST(DataTypeTest, MarshalJSONNullsNonFiniteNumbersInTheCallersRows) {
  // Non-finite numbers sit at three depths: directly in a row, in an array, and in an object
  // inside that array. The doubled braces around "d" make a one-member object.
  DataType rows = std::vector<DataItem>{
      {{"a", 1}, {"b", std::nan("")}},
      {{"c", {1.5, kInf, {{"d", -kInf}}}}, {"e", -0.25}},
  };
  auto json = MarshalJSON(rows);
  ASSERT_TRUE(json) << json.error().Text();
  EXPECT_EQ(*json, R"([{"a":1,"b":null},{"c":[1.5,null,{"d":null}],"e":-0.25}])");

  // The rows themselves are inspected too, because the replacement must show in them and not just
  // in the text.
  const DataItem& first = (*rows)[0];
  EXPECT_EQ(first.at("a"), 1);
  EXPECT_TRUE(first.at("b").is_null());
  const boost::json::array& nested = (*rows)[1].at("c").as_array();
  EXPECT_EQ(nested[0], 1.5);
  EXPECT_TRUE(nested[1].is_null());
  EXPECT_TRUE(nested[2].as_object().at("d").is_null());
  EXPECT_EQ((*rows)[1].at("e"), -0.25);
}

TEST(DataTypeTest, ReadsNullAndArraysOfObjectsOnly) {
  auto absent = base::FromJson<DataType>("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  auto empty = base::FromJson<DataType>("[]");
  ASSERT_TRUE(empty);
  // The first check is on the result of reading, this one on the optional inside it: [] must give
  // a present list.
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  auto rows = base::FromJson<DataType>(R"([{"b":[1,2],"a":"x"}])");
  ASSERT_TRUE(rows);
  EXPECT_EQ(base::ToJson(*rows), R"([{"a":"x","b":[1,2]}])");

  // "[1]" is an array, yet it fails because its element is not an object.
  for (std::string_view text : {R"({"a":1})", "[1]", R"("rows")"}) {
    EXPECT_FALSE(base::FromJson<DataType>(text)) << text;
  }
}

}  // namespace
}  // namespace tools::remote::plugin_client
