/*
 * Runs literal bodies through RowDecoder, decodeColumns and toColumnInfo, and compares the
 * resulting columns or the error text with a table of cases.
 */
#include "api/http/export-api/columns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/http/export-api/testing/handlers.h"

namespace api::http::export_api {
namespace {

using ::testing::ElementsAreArray;

// The column list as "name:type" per column, or the decoding error.
struct Decoded {
  std::vector<std::string> columns;
  std::string error;
};

// On failure the columns stay empty and only the error is set, so a failing case has to expect an
// empty list as well.
Decoded DecodeColumns(std::string body) {
  testing::Body source(std::move(body));
  RowDecoder decoder(source);
  auto columns = decodeColumns(base::Context::Background(), decoder);
  if (!columns) return {{}, columns.error().Text()};
  Decoded out;
  for (const internal::plugin_use_case::ColumnInfo& column : toColumnInfo(std::move(*columns))) {
    out.columns.push_back(column.Name + ":" + column.ColumnType);
  }
  return out;
}

// The first case puts a row directly behind the list, without a separator; it must not show up
// among the columns.
TEST(ColumnsTest, TheFirstValueIsTheColumnList) {
  struct Case {
    std::string body;
    std::vector<std::string> columns;
    std::string error;
  };
  // Two cases show how the path in an error grows. In [1] the number stands where a whole column
  // object belongs, so the field is "0"; a number as the name of the second column is one level
  // deeper, giving "1.name".
  const std::vector<Case> cases = {
      {R"([{"name":"id","column_type":"number"},{"name":"t","column_type":"string"}][1,"x"])",
       {"id:number", "t:string"},
       ""},
      {R"([{"NAME":"a","Column_Type":"date"},{"Name":"b"}])", {"a:date", "b:"}, ""},
      {R"([{"column_type":"bool","other":[1,{"x":2}]},{},null])", {":bool", ":", ":"}, ""},
      {R"([{"name":null,"column_type":"t"}])", {":t"}, ""},
      {R"([{"name":"first","name":"last"}])", {"last:"}, ""},
      {"null", {}, ""},
      {" []\n", {}, ""},
      {"", {}, "the body holds no column list"},
      {" \r\n", {}, "the body holds no column list"},
      {R"({"name":"id"})",
       {},
       "value 1 of the body: cannot read a JSON object as a list of values"},
      {"[1]", {}, R"(json: cannot unmarshal number 1 into field "0" of type object)"},
      {R"([{"name":"a"},{"name":5}])",
       {},
       R"(json: cannot unmarshal number 5 into field "1.name" of type string)"},
      {R"([{"name":"a"})", {}, "value 1 of the body: incomplete JSON"},
      {"columns", {}, "value 1 of the body: syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Decoded decoded = DecodeColumns(c.body);
    EXPECT_EQ(decoded.error, c.error);
    EXPECT_THAT(decoded.columns, ElementsAreArray(c.columns));
  }
}

}  // namespace
}  // namespace api::http::export_api
