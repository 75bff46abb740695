/*
 * Checks the embedded OpenAPI document against a hand-written route table and against the JSON
 * that the protocol records are written as. The suite parses the text once, and its tests then
 * only read the shared result: one looks at the header, one at the routes, one at the references
 * and one at the definitions. Lookups with at() throw on a missing key, which fails the running
 * test, while if_contains() gives null where absence is allowed or is reported separately. A route
 * added to the document must be added to the table here too, or the comparison of the two sets
 * fails.
 */
#include "docs/docs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fields.h"
#include "tools/remote/plugin-client/aggregate.h"
#include "tools/remote/plugin-client/columns.h"
#include "tools/remote/plugin-client/connect.h"
#include "tools/remote/plugin-client/datasets.h"
#include "tools/remote/plugin-client/info.h"
#include "tools/remote/plugin-client/load_data.h"
#include "tools/remote/plugin-client/rows.h"
#include "tools/remote/plugin-client/tables.h"
#include "tools/types/form_fields.h"
#include "tools/types/rules.h"
#include "tools/types/tabular.h"

namespace docs {
namespace {

namespace json = boost::json;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// On bad input this records a non-fatal failure and returns an empty object, so the caller keeps
// running; a later at() on that object throws.
json::object ParseObject(std::string_view text) {
  base::Result<json::value> parsed = base::ParseJson(text);
  if (!parsed) {
    ADD_FAILURE() << "not JSON: " << parsed.error().Text();
    return {};
  }
  if (!parsed->is_object()) {
    ADD_FAILURE() << "not a JSON object";
    return {};
  }
  return parsed->as_object();
}

// Boost.JSON iterates an object in insertion order, so the keys come back in the order of the
// text. The record comparison depends on that.
std::vector<std::string> Keys(const json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

// A null pointer counts as an empty list, so an operation that leaves out "consumes" matches a
// route whose list is {}. A value that is not an array, or an item that is not a string, throws.
std::vector<std::string> Strings(const json::value* array) {
  std::vector<std::string> out;
  if (array == nullptr) return out;
  for (const json::value& item : array->as_array()) out.emplace_back(item.as_string());
  return out;
}

// Holds one parsed document for the whole suite. The tests must not change it, since each of them
// sees the same object.
class DocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The raw text is kept beside the parsed form because some checks concern its exact spelling.
    // It must be set before the next line, which parses it.
    text_ = new std::string(Document());
    doc_ = new json::object(ParseObject(*text_));
  }
  static void TearDownTestSuite() {
    delete doc_;
    delete text_;
  }

  static const json::object& Doc() { return *doc_; }
  static const json::object& Definitions() { return doc_->at("definitions").as_object(); }

  static std::string* text_;
  static json::object* doc_;
};
// Both pointers stay null until SetUpTestSuite runs, so Doc() and Definitions() may be called only
// from inside the tests.
std::string* DocumentTest::text_ = nullptr;
json::object* DocumentTest::doc_ = nullptr;

TEST_F(DocumentTest, IsServedWithEmptyInfo) {
  EXPECT_EQ(Doc().at("swagger").as_string(), "2.0");
  const json::object& info = Doc().at("info").as_object();
  EXPECT_EQ(info.at("title").as_string(), "");
  EXPECT_EQ(info.at("description").as_string(), "");
  EXPECT_EQ(info.at("version").as_string(), "");
  // Matched against the raw text, so the spacing counts as well: exactly one space after the
  // colon. The parsed values above would be equal with any spacing.
  EXPECT_THAT(*text_, HasSubstr(R"("title": "")"));
  EXPECT_THAT(*text_, HasSubstr(R"("schemes": [])"));
  EXPECT_FALSE(Doc().contains("host"));
  EXPECT_FALSE(Doc().contains("basePath"));
}

// Every route of the router but /metrics_v2 and /swagger/*any, with what it takes and answers.
TEST_F(DocumentTest, DocumentsEveryRoute) {
  constexpr std::string_view kJson = "application/json";
  const struct Route {
    std::string_view method;
    std::string_view path;
    std::string_view tag;
    // An empty list also means that the operation must declare no body parameter; a non-empty one
    // requires exactly one.
    std::vector<std::string_view> consumes;
    std::vector<std::string_view> produces;
    bool answers_response_error;  // 400 with the ResponseError body
  } kRoutes[] = {
      {"get", "/api/health-check", "Internal", {}, {kJson}, false},
      {"get", "/api/v1/metrics", "metrics", {}, {kJson}, false},
      {"get", "/api/v1/info", "Module", {}, {kJson}, false},
      {"post", "/api/v1/get-columns", "Module", {kJson}, {kJson}, true},
      {"post", "/api/v1/load-data", "Module", {kJson}, {"application/x-ndjson"}, true},
      {"post", "/api/v1/dataset-list", "Module", {kJson}, {kJson}, true},
      {"post", "/api/v1/dataset-table", "Module", {kJson}, {kJson}, true},
      {"post", "/api/v1/get-rows", "Module", {kJson}, {kJson}, true},
      {"post", "/api/v1/get-dsn", "Module", {kJson}, {kJson}, true},
      {"post", "/api/v1/aggregate", "Module", {kJson}, {kJson}, true},
      {"post", "/api/v1/count-aggregate", "Module", {kJson}, {kJson}, true},
      {"post", "/api/v1/table-list", "Module", {kJson}, {kJson}, true},
      {"get", "/api/v1/aggregate-func-implemented", "Module", {}, {kJson}, false},
      {"post",
       "/api/v1/export",
       "Module",
       {"application/x-json-stream"},
       {"application/octet-stream"},
       true},
      {"post", "/api/v1/archive", "Module", {}, {kJson}, false},
      {"post",
       "/api/v1/archive/{id}/{page_name}/export",
       "Module",
       {"application/x-json-stream"},
       {"text/plain"},
       true},
      {"post", "/api/v1/archive/{id}/download", "Module", {}, {"application/octet-stream"}, true},
      {"post", "/api/module/v1/check-connection", "Module", {kJson}, {kJson}, true},
  };

  // Method and path pairs are gathered from the document and from the table and compared as sets,
  // so a route missing on either side fails. Each key of a path item is taken as a method, so a
  // "parameters" key placed at path level would show up as an unexpected pair.
  std::set<std::pair<std::string, std::string>> documented;
  for (const auto& [path, item] : Doc().at("paths").as_object()) {
    for (const auto& operation : item.as_object()) {
      documented.emplace(operation.key(), path);
    }
  }
  std::set<std::pair<std::string, std::string>> expected;
  for (const Route& route : kRoutes) expected.emplace(route.method, route.path);
  EXPECT_EQ(documented, expected);

  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.method) + " " + std::string(route.path));
    const json::value* item = Doc().at("paths").as_object().if_contains(route.path);
    // A fatal assertion leaves the whole test, so the routes after this one go unchecked. The set
    // comparison above has already listed every difference by then.
    ASSERT_NE(item, nullptr);
    const json::value* operation = item->as_object().if_contains(route.method);
    ASSERT_NE(operation, nullptr);
    const json::object& op = operation->as_object();
    // The match is exact: one tag and no others. The two media type lists below must agree in
    // order as well as in content.
    EXPECT_THAT(Strings(op.if_contains("tags")), ElementsAreArray({route.tag}));
    EXPECT_FALSE(op.at("summary").as_string().empty());
    EXPECT_FALSE(op.at("description").as_string().empty());
    EXPECT_THAT(Strings(op.if_contains("consumes")), ElementsAreArray(route.consumes));
    EXPECT_THAT(Strings(op.if_contains("produces")), ElementsAreArray(route.produces));

    const json::object& responses = op.at("responses").as_object();
    EXPECT_TRUE(responses.contains("200"));
    const json::value* bad_request = responses.if_contains("400");
    // Checked in both directions: a route marked true must document a 400, and a route marked
    // false must not.
    EXPECT_EQ(bad_request != nullptr, route.answers_response_error);
    if (bad_request != nullptr) {
      EXPECT_EQ(bad_request->at("schema").at("$ref").as_string(),
                "#/definitions/rest_service.ResponseError");
    }

    // A body for every operation that consumes one; every path parameter declared.
    std::multiset<std::string> body_params, path_params;
    // The key may be absent, which leaves both multisets empty. Multisets are used so that a
    // parameter declared twice is counted twice and fails the comparisons below.
    if (const json::value* params = op.if_contains("parameters")) {
      for (const json::value& param : params->as_array()) {
        const std::string name(param.at("name").as_string());
        const std::string_view in = param.at("in").as_string();
        if (in == "body") body_params.insert(name);
        if (in == "path") {
          EXPECT_TRUE(param.at("required").as_bool()) << name;
          path_params.insert(name);
        }
      }
    }
    // For example, /api/v1/get-rows consumes JSON and needs one body parameter, while
    // /api/v1/archive consumes nothing and must have none.
    EXPECT_EQ(body_params.size(), route.consumes.empty() ? 0u : 1u);
    std::multiset<std::string> placeholders;
    // Cuts out the names between braces. In "/api/v1/archive/{id}/{page_name}/export" the first
    // brace opens at 16 and closes at 19, so substr(17, 2) gives "id"; the search goes on from 17
    // and finds the next at 21, giving "page_name". Each brace opened in the table must be closed
    // in the same path.
    for (std::size_t open = route.path.find('{'); open != std::string_view::npos;
         open = route.path.find('{', open + 1)) {
      placeholders.emplace(route.path.substr(open + 1, route.path.find('}', open) - open - 1));
    }
    EXPECT_EQ(path_params, placeholders);
  }
}

// Resolves a local JSON pointer ("#/definitions/types.ColumnInfo").
const json::value* Resolve(const json::value& root, std::string_view ref) {
  // Anything but a pointer into this same document gives null, so a reference to another file
  // fails the test.
  if (!ref.starts_with("#/")) return nullptr;
  const json::value* at = &root;
  // Walks one token per pass: "#/definitions/types.ColumnInfo" looks up "definitions" in the root,
  // then "types.ColumnInfo" in the result. A failed lookup makes the pointer null, which ends the
  // loop.
  for (std::string_view rest = ref.substr(2); at != nullptr;) {
    const std::size_t slash = rest.find('/');
    std::string token(rest.substr(0, slash));
    // Undoes JSON Pointer escaping, where "~1" stands for "/" and "~0" for "~". The step past each
    // replaced character keeps it from being read again: "~01" becomes "~1" and stays so, instead
    // of turning into "/".
    for (std::size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      token.replace(i, 2, token.compare(i, 2, "~1") == 0 ? "/" : "~");
    }
    // Only objects are entered; a pointer that leads through an array or a scalar gives null.
    at = at->is_object() ? at->as_object().if_contains(token) : nullptr;
    // With no slash left, this was the last token. The check must come before remove_prefix,
    // because slash + 1 would wrap to 0 and the same token would be looked up again.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return at;
}

// Appends the references in document order and keeps duplicates. Only a "$ref" with a string value
// counts, so a schema property that happens to have that name is not taken for a reference, though
// its contents are still searched.
void CollectRefs(const json::value& value, std::vector<std::string>& refs) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) {
      if (key == "$ref" && member.is_string()) refs.emplace_back(member.as_string());
      CollectRefs(member, refs);
    }
  } else if (value.is_array()) {
    for (const json::value& item : value.as_array()) CollectRefs(item, refs);
  }
}

TEST_F(DocumentTest, EveryReferenceResolvesAndEveryDefinitionIsUsed) {
  // Copied into a value because Resolve and CollectRefs start from a json::value, not from an
  // object.
  const json::value root(Doc());
  std::vector<std::string> refs;
  CollectRefs(root, refs);
  std::set<std::string> used;
  for (const std::string& ref : refs) {
    EXPECT_NE(Resolve(root, ref), nullptr) << ref;
    used.insert(ref);
  }
  for (const auto& definition : Definitions()) {
    // The references were collected from the definitions as well as the paths, so a definition
    // counts as used when only another definition, or the definition itself, refers to it.
    EXPECT_TRUE(used.contains("#/definitions/" + std::string(definition.key())))
        << definition.key() << " is not referenced";
  }
}

// Takes the member names from what the JSON writer puts out for a default-constructed T, so the
// list follows the record's code. A member that the writer left out for a default value would be
// missing here.
template <class T>
std::pair<std::string_view, std::vector<std::string>> Record(std::string_view definition) {
  return {definition, Keys(ParseObject(base::ToJson(T{})))};
}

// The documented members of every protocol record are those that the record is written with,
// in the same order.
TEST_F(DocumentTest, DefinitionsMatchTheProtocolRecords) {
  namespace types = tools::types;
  namespace pc = tools::remote::plugin_client;
  const std::pair<std::string_view, std::vector<std::string>> kRecords[] = {
      Record<types::AdditionalFieldInfo>("types.AdditionalFieldInfo"),
      Record<types::ColumnInfo>("types.ColumnInfo"),
      Record<types::DatasourceType>("types.DatasourceType"),
      Record<types::FieldInfo>("types.FieldInfo"),
      Record<types::FieldValidation>("types.FieldValidation"),
      Record<types::FieldValue>("types.FieldValue"),
      Record<types::LabelLanguage>("types.LabelLanguage"),
      Record<types::ResultDatasetList>("types.ResultDatasetList"),
      Record<types::Rule>("types.Rule"),
      Record<types::RuleColumn>("types.RuleColumn"),
      Record<types::RuleFilter>("types.RuleFilter"),
      Record<types::RuleSort>("types.RuleSort"),
      Record<types::StringFormatParameter>("types.StringFormatParameter"),
      Record<pc::ConnectRequest>("plugin_client.ConnectRequest"),
      Record<pc::CountAggregateRequest>("plugin_client.CountAggregateRequest"),
      Record<pc::CountAggregateResponse>("plugin_client.CountAggregateResponse"),
      Record<pc::DataChunk>("plugin_client.DataChunk"),
      Record<pc::DatasetListRequest>("plugin_client.DatasetListRequest"),
      Record<pc::DatasetListResponse>("plugin_client.DatasetListResponse"),
      Record<pc::DatasetTableRequest>("plugin_client.DatasetTableRequest"),
      Record<pc::DatasetTableResponse>("plugin_client.DatasetTableResponse"),
      Record<pc::GetAggregateRequest>("plugin_client.GetAggregateRequest"),
      Record<pc::GetAggregateResponse>("plugin_client.GetAggregateResponse"),
      Record<pc::GetColumnsRequest>("plugin_client.GetColumnsRequest"),
      Record<pc::GetColumnsResponse>("plugin_client.GetColumnsResponse"),
      Record<pc::GetDSNRequest>("plugin_client.GetDSNRequest"),
      Record<pc::GetDSNResponse>("plugin_client.GetDSNResponse"),
      Record<pc::GetRowsRequest>("plugin_client.GetRowsRequest"),
      Record<pc::GetRowsResponse>("plugin_client.GetRowsResponse"),
      Record<pc::InfoResponse>("plugin_client.InfoResponse"),
      Record<pc::LoadDataRequest>("plugin_client.LoadDataRequest"),
      Record<pc::TableColumn>("plugin_client.TableColumn"),
      Record<pc::TableListRequest>("plugin_client.TableListRequest"),
      Record<pc::TableListResponse>("plugin_client.TableListResponse"),
      Record<pc::TableListResponseTable>("plugin_client.TableListResponseTable"),
      Record<pc::TableListResponseTableColumn>("plugin_client.TableListResponseTableColumn"),
  };
  // Goes from records to definitions only: a definition that is in neither this table nor the name
  // list below is not reported by this test.
  for (const auto& [name, keys] : kRecords) {
    SCOPED_TRACE(name);
    const json::value* definition = Definitions().if_contains(name);
    ASSERT_NE(definition, nullptr);
    // Vectors are compared, so the same members in a different order also fail.
    EXPECT_EQ(Keys(definition->at("properties").as_object()), keys);
  }

  // The records of the service's own answers, and the enumerations, by name.
  for (std::string_view name :
       {"health_check.ResponseBody", "metrics.ResponseMetrics", "rest_service.ResponseError",
        "server_errors.ServiceError", "server_errors.ValidationErrorField", "types.ColumnType",
        "types.PluginFileType", "types.PluginQueryView", "types.PluginType", "types.ProgressType",
        "types.SortOrder", "types.SourceType"}) {
    // Only the presence of the name is checked for these; their members and values are not
    // compared with any type.
    EXPECT_TRUE(Definitions().contains(name)) << name;
  }
}

}  // namespace
}  // namespace docs
