/*
 * Runs the use case built by NewUseCase against documents held in a map, and compares its answers
 * as exact JSON text. Each test stores documents under a key in files_, then names that key in the
 * "file" field of a request, so the plugin service finds the document through the storage client.
 * Loads go through one helper that drains the stream into a list of strings, which lets a test
 * check the contents, order and number of events together. Cancellation is tested on the stream
 * itself, because the helper's context never ends.
 */
#include "internal/file-json/plugin-use-case/use_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "internal/file-json/plugin-service/testing/fake_storage.h"
#include "internal/file-json/plugin-use-case/document_load_stream.h"
#include "tools/server-errors/server_errors.h"

namespace internal::file_json::plugin_use_case {
namespace {

namespace pc = tools::remote::plugin_client;
using namespace std::chrono_literals;
using ::internal::plugin_use_case::BatchPart;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tools::types::ColumnInfo;
using tools::types::FieldValue;

// The second column has an empty name, so its values stand under its position counted from one:
// "2" in the first row. The later rows leave keys out, which makes rows of unequal shape.
constexpr std::string_view kThree =
    R"({"columns":["id","","when"],"field_types":["bigint","Bool","DateTime"],
        "items":[{"id":1,"2":true},{"id":2},{"id":3,"when":"x"}]})";

class UseCaseTest : public ::testing::Test {
 protected:
  // The same field list serves as QueryFields for columns and loads, and as ConnectFields for the
  // connection check.
  static std::vector<FieldValue> File(std::string id) { return {{.Name = "file", .Value = id}}; }

  // The events of one load, to its end: the chunks' JSON, or "error: <text>".
  std::vector<std::string> Load(std::string file, std::int64_t limit,
                                std::vector<ColumnInfo> columns) {
    pc::LoadDataRequest request{.ConnectFields = {},
                                .QueryFields = File(std::move(file)),
                                .Columns = std::move(columns),
                                .Limit = limit};
    auto stream = use_case_->LoadData(base::Context::Background(), request);
    std::vector<std::string> events;
    // The background context never ends, so the loop stops at an error or a complete chunk. Both
    // must break out, since Next may not be called after an event that ends the load.
    while (auto event = stream->Next(base::Context::Background())) {
      if (const auto* err = std::get_if<base::Error>(&*event)) {
        events.push_back("error: " + err->Text());
        break;
      }
      // A part never ends a load: the chunk that closes its batch is still to come.
      if (const auto* part = std::get_if<BatchPart>(&*event)) {
        events.push_back("part: " + part->rows);
        continue;
      }
      const auto& chunk = std::get<pc::DataChunk>(*event);
      events.push_back(base::ToJson(chunk));
      if (chunk.Complete) break;
    }
    return events;
  }

  // Declaration order matters here: files_ refers into storage_, and the initializer of use_case_
  // uses storage_ and pool_. Destruction runs in reverse, so this fixture lets go of the use case
  // before the pool and the storage.
  plugin_service::testing::FakeStorage storage_;
  std::map<std::string, std::string>& files_ = storage_.files;
  std::shared_ptr<base::WorkPool> pool_ = std::make_shared<base::WorkPool>(2);
  std::shared_ptr<::internal::plugin_use_case::Interface> use_case_ = NewUseCase(
      plugin_service::NewPluginService(
          storage_.Client(),
          std::make_shared<base::MemoryBudget>(std::size_t{64} << 20, std::chrono::minutes(1)),
          pool_),
      "2.7.1", pool_);
};

TEST_F(UseCaseTest, InfoIsFixed) {
  // The whole text is compared, so the order of keys counts too, as does the difference between a
  // null connect_fields and an empty query_fields list.
  EXPECT_EQ(base::ToJson(use_case_->Info(base::Context::Background())),
            R"({"plugin_name":"file-json","datasource_types":[{"name":"file-json",)"
            R"("logo_link":"/static/connectors/json.svg","title":"","translation":)"
            R"([{"region":"ru","value":"json"}]}],"version":"2.7.1","type":["dataset"],)"
            R"("source_type":"","cache_type":"","status":false,"connect_fields":null,)"
            R"("additional_connect_fields":null,"query_view":1,"query_fields":[]})");
}

TEST_F(UseCaseTest, ColumnsNameUnnamedOnesByPositionAndTypeThem) {
  files_["three"] = kThree;
  files_["bare"] = R"({"items":[]})";
  files_["short"] = R"({"columns":["a","b"],"field_types":["int"]})";
  auto columns = use_case_->GetColumns(base::Context::Background(), {.QueryFields = File("three")});
  ASSERT_TRUE(columns) << columns.error().Text();
  // Name and Path count differently: the unnamed column at index 1 gets Name "2", from one, and
  // Path "1", from zero. Type keeps the document's spelling, while BaseType is 1 for bigint, 3 for
  // Bool and 2 for DateTime.
  EXPECT_EQ(base::ToJson(*columns),
            R"({"columns":[{"Name":"id","Path":"0","Type":"bigint","BaseType":1},)"
            R"({"Name":"2","Path":"1","Type":"Bool","BaseType":3},)"
            R"({"Name":"when","Path":"2","Type":"DateTime","BaseType":2}],"progress_type":null})");
  // A document without a columns key is no error: it yields an empty list, not null.
  auto bare = use_case_->GetColumns(base::Context::Background(), {.QueryFields = File("bare")});
  ASSERT_TRUE(bare);
  EXPECT_EQ(base::ToJson(*bare), R"({"columns":[],"progress_type":null})");
  // Types missing for some columns: a clear bad request instead of a fault.
  auto short_types =
      use_case_->GetColumns(base::Context::Background(), {.QueryFields = File("short")});
  ASSERT_FALSE(short_types);
  const auto* error = short_types.error().As<tools::server_errors::ServiceError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->HttpCode, 400);
  EXPECT_EQ(error->Message, "field_types has 1 entries for 2 columns");
  EXPECT_THAT(
      use_case_->CheckConnection(base::Context::Background(), {.ConnectFields = File("none")})
          .Text(),
      ::testing::StartsWith("module_use_case useCase CheckConnection ParseJson failed: "));
  // A base::Error that tests false means success, so a document with no columns and no rows still
  // passes the connection check.
  EXPECT_FALSE(
      use_case_->CheckConnection(base::Context::Background(), {.ConnectFields = File("bare")}));
}

TEST_F(UseCaseTest, RowsComeInBatchesOfTheLimitAndEndWithTheCompleteOne) {
  files_["three"] = kThree;
  files_["none"] = R"({"columns":["id"]})";
  const std::vector<ColumnInfo> id_missing = {{.Name = "id", .Path = "0"},
                                              {.Name = "missing", .Path = "1"}};
  // Builds the expected text of a chunk from its rows, already joined by commas, and its complete
  // flag.
  const auto line = [](std::string rows, bool complete) {
    return R"({"data":[)" + rows + R"(],"progress":0,"total":0,"complete":)" +
           (complete ? "true" : "false") + R"(,"error":""})";
  };
  // The requested column "missing" is not in the document, so each row holds null for it instead
  // of the load failing.
  const std::string r1 = R"({"0":1,"1":null})", r2 = R"({"0":2,"1":null})",
                    r3 = R"({"0":3,"1":null})";
  // With three rows and a limit of 2, the second batch comes up short, at one row, and is itself
  // the complete one.
  EXPECT_THAT(Load("three", 2, id_missing),
              ElementsAre(line(r1 + "," + r2, false), line(r3, true)));
  // Here the third row fills the batch before the end of the rows is seen, so the full batch goes
  // out as incomplete and an empty complete chunk has to follow.
  EXPECT_THAT(Load("three", 3, id_missing),
              ElementsAre(line(r1 + "," + r2 + "," + r3, false), line("", true)));
  // A limit of 0 means no limit: all rows come in one complete chunk.
  EXPECT_THAT(Load("three", 0, id_missing), ElementsAre(line(r1 + "," + r2 + "," + r3, true)));
  EXPECT_THAT(Load("none", 2, id_missing), ElementsAre(line("", true)));
  // Without requested columns the rows still count, each as an empty object.
  EXPECT_THAT(Load("three", 5, {}), ElementsAre(line("{},{},{}", true)));
  const auto failed = Load("missing", 2, id_missing);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], ::testing::StartsWith(
                             "error: plugin_use_case useCase read ParseJson failed: plugin_service "
                             "pluginService MakeReader Get failed: "));
}

TEST_F(UseCaseTest, AnEndedRequestStopsTheLoad) {
  std::string many = R"({"items":[)";
  for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + std::string(R"({"id":1})");
  files_["many"] = many + "]}";
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto stream =
      use_case_->LoadData(ctx, {.QueryFields = File("many"),
                                .Columns = std::vector<ColumnInfo>{{.Name = "id", .Path = "0"}},
                                .Limit = 1});
  // A limit of 1 against 1000 rows leaves the load far from its end after one event, so the
  // nullopt below can only come from the cancelled context.
  ASSERT_TRUE(stream->Next(ctx).has_value());
  cancel();
  EXPECT_FALSE(stream->Next(ctx).has_value());
}

// A batch too large to hold at once goes out in parts that read, with its chunk, as the batch.
TEST_F(UseCaseTest, ALargeBatchComesInPartsAndTooManyColumnsAreRefused) {
  std::string many = R"({"items":[)";
  const std::string text(1000, 't');
  for (int i = 0; i < 3000; ++i) {
    many +=
        std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"t":")" + text + R"("})";
  }
  files_["many"] = many + "]}";
  // About 3 MB of row text is asked for as a single batch, since the limit is 0.
  const auto events = Load("many", 0, {{.Name = "id", .Path = "0"}, {.Name = "t", .Path = "1"}});
  ASSERT_GT(events.size(), 2u);
  std::string rows;
  for (std::size_t k = 0; k + 1 < events.size(); ++k) {
    ASSERT_EQ(events[k].rfind("part: ", 0), 0u) << k;
    // A part ends after a whole row, so it may pass kMostBatchBytes; the slack covers two texts of
    // 1000 bytes plus keys, punctuation and the "part: " prefix.
    EXPECT_LE(events[k].size(), kMostBatchBytes + 2 * text.size() + 100) << k;
    rows += events[k].substr(6);
  }
  const std::string& last = events.back();
  const std::string head = R"({"data":)";
  const std::string tail = R"(,"progress":0,"total":0,"complete":true,"error":""})";
  ASSERT_EQ(last.rfind(head, 0), 0u);
  // The last chunk continues the list begun by the parts, so what follows "data": has no opening
  // bracket of its own. Cutting off head and tail leaves the remaining rows and the closing
  // bracket.
  rows += last.substr(head.size(), last.size() - head.size() - tail.size());
  std::string whole = "[";
  for (int i = 0; i < 3000; ++i) {
    whole +=
        std::string(i ? "," : "") + R"({"0":)" + std::to_string(i) + R"(,"1":")" + text + R"("})";
  }
  EXPECT_EQ(rows, whole + "]");

  // One column repeated 100001 times is enough, as the limit is on the count. The document exists
  // and loads above, so the refusal comes from the columns alone.
  std::vector<ColumnInfo> columns(kMostColumns + 1, ColumnInfo{.Name = "id", .Path = "0"});
  const auto refused = Load("many", 10, columns);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0],
            "error: [bad request] - Bad request: 100001 columns requested, more than "
            "the 100000 a load may have");
}

}  // namespace
}  // namespace internal::file_json::plugin_use_case
