#include "internal/file-json/plugin-service/document_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "internal/file-json/plugin-service/testing/bodies.h"

namespace internal::file_json::plugin_service {
namespace {

using testing::PiecewiseBody;

// Whatever the announced length says, the document is the whole body: in memory, and in a file
// where the budget can never hold it.
TEST(DocumentReaderTest, ReadsTheWholeBodyWhateverLengthWasAnnounced) {
  base::WorkPool pool(1);
  base::MemoryBudget budget(std::size_t{1} << 30, std::chrono::minutes(1));
  base::MemoryBudget none(1, std::chrono::minutes(1));
  // Several read blocks, and enough to be placed on huge pages: when longer than announced, that
  // room grows like any other.
  const std::string large(9 << 20, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::int64_t announced;
  };
  const Case cases[] = {
      {"as announced", "{\"items\":[]}", 12},
      {"not announced", "{\"items\":[]}", -1},
      {"longer than announced", "{\"items\":[1,2,3]}", 5},
      {"shorter than announced", "{}", 100},
      {"empty", "", 0},
      {"large, as announced", large, static_cast<std::int64_t>(large.size())},
      {"large, not announced", large, -1},
      {"large, longer than announced", large + "tail", static_cast<std::int64_t>(large.size())},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}}) {
      if (piece == 7 && c.body.size() > 4096) continue;  // a byte-sized walk of megabytes
      for (const bool in_file : {false, true}) {
        PiecewiseBody body(c.body, piece);
        const DocumentHomes homes{.budget = in_file ? none : budget,
                                  .spill_dir = ::testing::TempDir()};
        auto document = ReadDocument(base::Context::Background(), body, c.announced, homes, pool);
        ASSERT_TRUE(document) << c.name << (in_file ? ", in a file" : "");
        EXPECT_EQ(document->View(), c.body) << c.name << ", pieces of " << piece;
        EXPECT_EQ(document->InFile(), in_file) << c.name;
      }
    }
  }
}

// A document the budget can never hold and the disk has no room for is refused before a byte of
// it is read (the body would fail a read); one without a place for files, with the budget's
// refusal.
TEST(DocumentReaderTest, ADocumentThatFitsNowhereIsRefusedBeforeItIsRead) {
  base::WorkPool pool(1);
  base::MemoryBudget budget(1 << 20, std::chrono::minutes(1));
  const std::int64_t huge = std::int64_t{1} << 60;
  PiecewiseBody body(std::string(100, 'x'), 10, /*fail_after=*/0);
  auto nowhere = ReadDocument(base::Context::Background(), body, huge,
                              {.budget = budget, .spill_dir = ::testing::TempDir()}, pool);
  ASSERT_FALSE(nowhere);
  const auto* refused = nowhere.error().As<DiskRefusal>();
  ASSERT_NE(refused, nullptr) << nowhere.error().Text();
  EXPECT_EQ(refused->wanted, static_cast<std::size_t>(huge));
  auto no_dir = ReadDocument(base::Context::Background(), body, huge,
                             {.budget = budget, .spill_dir = {}}, pool);
  ASSERT_FALSE(no_dir);
  ASSERT_NE(no_dir.error().As<base::MemoryRefusal>(), nullptr) << no_dir.error().Text();
}

}  // namespace
}  // namespace internal::file_json::plugin_service
