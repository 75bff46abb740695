/*
 * Runs the service against a fake storage server and checks what a caller sees: the document
 * fetched, the text and status of each failure, and the base type chosen for a name. Tests put
 * contents into a map keyed by file id and then parse by that id. The budget test builds a second
 * service with a tiny budget over the same storage and pool, and follows the budget's counters as
 * documents come and go.
 */
#include "internal/file-json/plugin-service/plugin_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "internal/file-json/plugin-service/testing/bodies.h"
#include "internal/file-json/plugin-service/testing/fake_storage.h"
#include "tools/server-errors/server_errors.h"

namespace internal::file_json::plugin_service {
namespace {

using testing::FakeStorage;
using testing::Gzip;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::tools::types::FieldValue;

class PluginServiceTest : public ::testing::Test {
 protected:
  base::Result<JSONScheme> Parse(std::vector<FieldValue> fields) {
    return service_->ParseJson(base::Context::Background(), fields);
  }

  // Declaration order matters: files_ refers into storage_, and service_ is built from storage_
  // and pool_, so both must exist before it.
  FakeStorage storage_;
  std::map<std::string, std::string>& files_ = storage_.files;
  std::shared_ptr<base::WorkPool> pool_ = std::make_shared<base::WorkPool>(2);
  // 64 MiB is far more than these documents need, so tests using this service do not meet a
  // refusal.
  std::shared_ptr<Interface> service_ = NewPluginService(
      storage_.Client(),
      std::make_shared<base::MemoryBudget>(std::size_t{64} << 20, std::chrono::minutes(1)), pool_);
};

TEST_F(PluginServiceTest, FetchesTheDocumentNamedByTheFileField) {
  files_["y"] = R"({"columns":["a"]})";
  files_["z.gz"] = Gzip(R"({"columns":["zipped"]})");
  // "File" differs in case and must be skipped, although it comes first; the request's target
  // below proves that y was fetched.
  auto doc = Parse({{.Name = "File", .Value = "x"}, {.Name = "file", .Value = "y"}});
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_THAT(doc->Columns, ElementsAre("a"));
  EXPECT_THAT(storage_.server().Requests().back().target,
              ::testing::StartsWith("/api/module/v1/storage/y?"));
  auto zipped = Parse({{.Name = "file", .Value = "z.gz"}});
  ASSERT_TRUE(zipped) << zipped.error().Text();
  EXPECT_THAT(zipped->Columns, ElementsAre("zipped"));
}

TEST_F(PluginServiceTest, FailuresSayWhereTheyHappened) {
  files_["empty"] = "";
  // A gzip stream has at least a 10-byte header and an 8-byte trailer, so 12 bytes cannot be a
  // whole one: the failure comes while reading.
  files_["bad.gz"] = Gzip("{}").substr(0, 12);
  // Reads without trouble and fails only in the decoder.
  files_["broken"] = "{";
  struct Case {
    std::string file;
    std::string text;
  };
  // The prefix tells the stage that failed. The empty file has none, as its error is returned
  // unwrapped. Only the start is compared, because the tails of the last two come from the layers
  // below.
  const Case cases[] = {
      {"missing",
       "plugin_service pluginService MakeReader Get failed: tools storage_client "
       "client Get Do failed: tools discovery_client DiscoveryWrapper Do failed: "
       "attempts ended: file not found"},
      {"empty", "[bad request] - Bad request: byteValue len is 0, error: file is empty"},
      {"bad.gz", "plugin_service pluginService MakeReader ReadAll failed: gzip: "},
      {"broken", "plugin_service pluginService MakeReader Unmarshal failed: "},
  };
  for (const Case& c : cases) {
    auto doc = Parse({{.Name = "file", .Value = c.file}});
    ASSERT_FALSE(doc) << c.file;
    EXPECT_THAT(doc.error().Text(), ::testing::StartsWith(c.text)) << c.file;
  }
  auto empty = Parse({{.Name = "file", .Value = "empty"}});
  const auto* service_error = empty.error().As<::tools::server_errors::ServiceError>();
  ASSERT_NE(service_error, nullptr);
  EXPECT_EQ(service_error->HttpCode, 400);
  // The cause must survive all the wrapping, so that callers can test for it and need not compare
  // texts.
  EXPECT_TRUE(Parse({{.Name = "file", .Value = "missing"}})
                  .error()
                  .RootCause()
                  .Is(::tools::remote::storage_client::ErrFileNotFound));
}

// A document the memory for documents can never hold is held in a file, and the budget holds none
// of it. One that does not fit now fails with a status of its own after the wait when nothing
// came free in time. Either way the memory is free after.
TEST_F(PluginServiceTest, ADocumentTheBudgetCannotHoldGoesToAFileOrFailsWithAClearStatus) {
  // The 20000 spaces make the document larger than the whole budget of 16384 bytes, so waiting
  // could not help and it goes to a file.
  files_["doc"] = R"({"columns":["a"],"items":[)" + std::string(20000, ' ') + "{}]}";
  auto budget = std::make_shared<base::MemoryBudget>(16384, std::chrono::milliseconds(20));
  auto small = NewPluginService(storage_.Client(), budget, pool_, ::testing::TempDir());
  auto in_file = small->ParseJson(base::Context::Background(), {{.Name = "file", .Value = "doc"}});
  ASSERT_TRUE(in_file) << in_file.error().Text();
  EXPECT_TRUE(in_file->InFile());
  EXPECT_THAT(in_file->Columns, ElementsAre("a"));
  EXPECT_EQ(in_file->Windows(), 1u);
  // Checked while the document is still alive: one kept in a file is not charged to the budget.
  EXPECT_EQ(budget->InUse(), 0u);
  EXPECT_EQ(budget->NeverFit(), 1u);
  in_file = base::Fail(base::Error::New("dropped"));

  files_["small"] = R"({"columns":["a"]})";
  // Takes the entire budget, so that a document small enough to fit has to wait, and gives up
  // after the 20 ms set above.
  auto held = budget->Take(base::Context::Background(), 16384);
  ASSERT_TRUE(held);
  auto waited = small->ParseJson(base::Context::Background(), {{.Name = "file", .Value = "small"}});
  ASSERT_FALSE(waited);
  const auto* busy = waited.error().As<::tools::server_errors::ServiceError>();
  ASSERT_NE(busy, nullptr) << waited.error().Text();
  EXPECT_EQ(busy->HttpCode, 503);
  // Gives the memory back; the same request then succeeds, so the earlier refusal left nothing
  // behind.
  held->ShrinkTo(0);
  auto fits = small->ParseJson(base::Context::Background(), {{.Name = "file", .Value = "small"}});
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_THAT(fits->Columns, ElementsAre("a"));
  EXPECT_GT(budget->InUse(), 0u);  // held while the document is
  // Overwriting the result destroys the document, which returns its memory to the budget.
  fits = base::Fail(base::Error::New("dropped"));
  EXPECT_EQ(budget->InUse(), 0u);
}

TEST_F(PluginServiceTest, BaseTypesByTheFirstListThatMatches) {
  using namespace ::tools::types;
  // Several names match by accident of spelling: "printable" and "point" contain "int", "bitmap"
  // contains "bit". The empty name contains none of the substrings and falls through to string.
  const std::pair<std::string_view, ColumnType> cases[] = {
      {"DateTime", ColumnTypeDate},     {"INTEGER", ColumnTypeNumber},
      {"Bool", ColumnTypeBoolean},      {"uuid", ColumnTypeString},
      {"point", ColumnTypeNumber},      {"interval", ColumnTypeNumber},
      {"updated_date", ColumnTypeDate}, {"bitmap", ColumnTypeBoolean},
      {"", ColumnTypeString},           {"printable", ColumnTypeNumber},
      {"varchar", ColumnTypeString},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(service_->DetectBaseType(name), type) << name;
}

}  // namespace
}  // namespace internal::file_json::plugin_service
