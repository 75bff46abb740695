#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "tools/remote/plugin-client/aggregate.h"
#include "tools/remote/plugin-client/columns.h"
#include "tools/remote/plugin-client/connect.h"
#include "tools/remote/plugin-client/datasets.h"
#include "tools/remote/plugin-client/info.h"
#include "tools/remote/plugin-client/load_data.h"
#include "tools/remote/plugin-client/rows.h"
#include "tools/remote/plugin-client/tables.h"

namespace tools::remote::plugin_client {
namespace {

// Reads `text` into a T and writes the record back.
template <class T>
[[nodiscard]] base::Result<std::string> RoundTrip(std::string_view text) {
  auto record = base::FromJson<T>(text);
  if (!record) return base::Fail(record.error());
  return base::ToJson(*record);
}

// One row of the table. It is not a template: the record type is hidden behind the function
// pointer, so cases for different records fit in one array.
struct RecordCase {
  std::string_view name;
  // An instantiation such as &RoundTrip<DataChunk>; all of them share this signature whatever the
  // record type.
  base::Result<std::string> (*round_trip)(std::string_view);
  std::string_view in;
  // Empty is free to act as the marker because written JSON is never empty text; even an absent
  // value gives "null".
  std::string_view want;  // empty when the record is written back as it was read

  // GoogleTest finds this by argument-dependent lookup and prints the case name; without it, the
  // parameter would be shown as raw bytes.
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class RecordRoundTripTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordRoundTripTest, WritesTheExpectedJson) {
  const RecordCase& c = GetParam();
  auto written = c.round_trip(c.in);
  // Must stop the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(written) << written.error().Text();
  // With an empty `want` the input itself is the expectation, so such an input must already be in
  // the writer's form: no extra spaces, keys in table order, row keys sorted.
  EXPECT_EQ(*written, c.want.empty() ? c.in : c.want);
}

const RecordCase kRecordCases[] = {
    {"InfoResponseFull", &RoundTrip<InfoResponse>,
     R"({"plugin_name":"file-json","datasource_types":[{"name":"json","logo_link":"/json.svg",)"
     R"("title":"","translation":[{"region":"ru","value":"JSON"}]}],"version":"2.7.1",)"
     R"("type":["source","reader"],"source_type":"file","cache_type":"clickhouse","status":true,)"
     R"("connect_fields":[{"labels":[{"region":"en","value":"File"}],"placeholder":[],"help":null,)"
     R"("string_format_parameters":[{"name":"size","output":"v =\u003e v \u0026\u0026 v+'B'"}],)"
     R"("type":"file","name":"file","value":"","multi_value":null,"file_type":[".json"],)"
     R"("validation":[{"type":"required","value":"true"}],"keep_secure":true}],)"
     R"("additional_connect_fields":[{"datasource_type_name":"json","connect_fields":[]}],)"
     R"("query_view":1,"query_fields":null})",
     ""},
    {"InfoResponseZero", &RoundTrip<InfoResponse>, "{}",
     R"({"plugin_name":"","datasource_types":null,"version":"","type":null,"source_type":"",)"
     R"("cache_type":"","status":false,"connect_fields":null,"additional_connect_fields":null,)"
     R"("query_view":0,"query_fields":null})"},
    {"LoadDataRequestFull", &RoundTrip<LoadDataRequest>,
     R"({"connect_fields":[{"name":"file","value":"42","multi_value":["a","b"]}],)"
     R"("query_fields":[],"columns":[{"Name":"id","Path":"0","Type":"number","BaseType":1},)"
     R"({"Name":"at","Path":"1","Type":"date","BaseType":7}],"limit":500})",
     ""},
    {"LoadDataRequestAnyCaseAndUnknownMembers", &RoundTrip<LoadDataRequest>,
     R"({"Connect_Fields":[{"NAME":"file"}],"columns":[{"name":"a","baseType":3}],"LIMIT":2,)"
     R"("x":1})",
     R"({"connect_fields":[{"name":"file","value":"","multi_value":null}],"query_fields":null,)"
     R"("columns":[{"Name":"a","Path":"","Type":"","BaseType":3}],"limit":2})"},
    {"DataChunkEmptyData", &RoundTrip<DataChunk>,
     R"({"data":[],"progress":0,"total":0,"complete":true,"error":""})", ""},
    {"DataChunkAbsentData", &RoundTrip<DataChunk>,
     R"({"data":null,"progress":0,"total":0,"complete":false,"error":"boom"})", ""},
    {"DataChunkRowsSorted", &RoundTrip<DataChunk>,
     R"({"data":[{"b":1,"a":{"z":null,"y":[0.5]}}],"progress":3,"total":9,"complete":false,)"
     R"("error":""})",
     R"({"data":[{"a":{"y":[0.5],"z":null},"b":1}],"progress":3,"total":9,"complete":false,)"
     R"("error":""})"},
    {"GetColumnsResponseWithoutProgressType", &RoundTrip<GetColumnsResponse>,
     R"({"columns":[{"name":"a","path":"0","type":"int","baseType":1}],"progress_type":null})",
     R"({"columns":[{"Name":"a","Path":"0","Type":"int","BaseType":1}],"progress_type":null})"},
    {"GetColumnsResponseWithProgressType", &RoundTrip<GetColumnsResponse>,
     R"({"columns":[],"progress_type":2})", ""},
    {"DatasetListRequestSnakeCaseBindsNothing", &RoundTrip<DatasetListRequest>,
     R"({"connect_fields":[{"name":"a"}],"query_fields":[]})",
     R"({"connectFields":null,"queryFields":null})"},
    {"DatasetListRequestCamelCaseInAnyCase", &RoundTrip<DatasetListRequest>,
     R"({"CONNECTFIELDS":[{"name":"a"}],"queryFields":[]})",
     R"({"connectFields":[{"name":"a","value":"","multi_value":null}],"queryFields":[]})"},
    {"DatasetListResponse", &RoundTrip<DatasetListResponse>,
     R"({"rows":[{"id":"1","name":"a","next":null},{"id":"2","name":"b","next":false}],"total":2})",
     ""},
    {"DatasetTableResponse", &RoundTrip<DatasetTableResponse>,
     R"({"columns":[{"key":"k","labels":null}],"rows":[{"k":1,"a":2}],"total":1})",
     R"({"columns":[{"key":"k","labels":null}],"rows":[{"a":2,"k":1}],"total":1})"},
    {"GetRowsRequest", &RoundTrip<GetRowsRequest>,
     R"({"connect_fields":null,"query_fields":[],"limit":10,"offset":20,"order_by":"name",)"
     R"("sort_order":2})",
     ""},
    {"GetRowsResponse", &RoundTrip<GetRowsResponse>, R"({"rows":[{"10":1,"2":2}],"total":1})", ""},
    {"GetAggregateRequestNestedRules", &RoundTrip<GetAggregateRequest>,
     R"({"connect_fields":[],"rule_group":[{"table_name":["t1"],"foreign_key":null,)"
     R"("join_table":["t2"],"join_column":"id","join_type":"left","group":[],)"
     R"("column":[{"name":"n","as":"m","fun":"sum"}],"sort":[{"name":"n","direction":-1}],)"
     R"("filter":[{"name":"n","action":"or","value":null,"logical":"or","group_uid":"g",)"
     R"("child":[{"name":"x","action":"eq","value":{"b":[1,"s"],"a":2.5},"logical":"",)"
     R"("group_uid":"g","child":null}]}],"select":null,"limit":10,"offset":null}]})",
     R"({"connect_fields":[],"rule_group":[{"table_name":["t1"],"foreign_key":null,)"
     R"("join_table":["t2"],"join_column":"id","join_type":"left","group":[],)"
     R"("column":[{"name":"n","as":"m","fun":"sum"}],"sort":[{"name":"n","direction":-1}],)"
     R"("filter":[{"name":"n","action":"or","value":null,"logical":"or","group_uid":"g",)"
     R"("child":[{"name":"x","action":"eq","value":{"a":2.5,"b":[1,"s"]},"logical":"",)"
     R"("group_uid":"g","child":null}]}],"select":null,"limit":10,"offset":null}]})"},
    {"GetAggregateResponse", &RoundTrip<GetAggregateResponse>, R"({"rows":[]})", ""},
    {"CountAggregateRequest", &RoundTrip<CountAggregateRequest>,
     R"({"connect_fields":null,"rule_group":[]})", ""},
    {"CountAggregateResponse", &RoundTrip<CountAggregateResponse>, R"({"total":3})", ""},
    {"ConnectRequestIgnoresUnknownMembers", &RoundTrip<ConnectRequest>,
     R"({"connect_fields":[],"extra":{"x":1}})", R"({"connect_fields":[]})"},
    {"GetDSNRequest", &RoundTrip<GetDSNRequest>, R"({"connect_fields":[]})", ""},
    {"GetDSNResponseKeyInCapitals", &RoundTrip<GetDSNResponse>, R"({"dsn":"file://42"})",
     R"({"DSN":"file://42"})"},
    {"TableListRequest", &RoundTrip<TableListRequest>,
     R"({"connect_fields":[],"offset":5,"limit":50})", ""},
    {"TableListResponse", &RoundTrip<TableListResponse>,
     R"({"rows":[{"name":"t","scheme":"public","columns":[{"name":"id","type":"int"}]}],)"
     R"("total":1})",
     ""},
    {"TableListResponseZero", &RoundTrip<TableListResponse>, "{}", R"({"rows":null,"total":0})"},
};

// Case names become part of the test names, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Records, RecordRoundTripTest, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a record filled by code, as opposed to one where "progress_type":null was read from
// input.
TEST(RecordsTest, GetColumnsResponseBuiltWithoutProgressTypeWritesNull) {
  GetColumnsResponse response;
  // Makes the list present but empty, hence [] below; without this call it would be written as
  // null.
  response.Columns.emplace();
  EXPECT_EQ(base::ToJson(response), R"({"columns":[],"progress_type":null})");
}

// A wrong type anywhere must fail the whole read, however deep it sits: the text given for "child"
// lies inside a filter inside a rule. The numeric limits are tested as well: 300 fits no 8-bit
// integer, and -129 is one below the lowest signed 8-bit value, -128. Unlike an unknown member,
// which is ignored, a known key with an unsuitable value is an error.
TEST(RecordsTest, MembersOfTheWrongTypeFailToBind) {
  // These names are only printed in failure messages, so they may contain spaces.
  const struct {
    std::string_view name;
    base::Result<std::string> (*round_trip)(std::string_view);
    std::string_view in;
  } cases[] = {
      {"string for a list", &RoundTrip<ConnectRequest>, R"({"connect_fields":"x"})"},
      {"list for an object", &RoundTrip<ConnectRequest>, "[]"},
      {"text for an integer", &RoundTrip<LoadDataRequest>, R"({"limit":"10"})"},
      {"number for a string", &RoundTrip<LoadDataRequest>, R"({"columns":[{"Name":1}]})"},
      {"sort order beyond 8 bits", &RoundTrip<GetRowsRequest>, R"({"sort_order":300})"},
      {"progress type beyond 8 bits", &RoundTrip<GetColumnsResponse>, R"({"progress_type":-129})"},
      {"text for a flag", &RoundTrip<DatasetListResponse>, R"({"rows":[{"next":"yes"}]})"},
      {"text for nested filters", &RoundTrip<GetAggregateRequest>,
       R"({"rule_group":[{"filter":[{"child":"x"}]}]})"},
      {"object for rows", &RoundTrip<DataChunk>, R"({"data":{"a":1}})"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after one fails.
  for (const auto& [name, round_trip, in] : cases) EXPECT_FALSE(round_trip(in)) << name;
}

}  // namespace
}  // namespace tools::remote::plugin_client
