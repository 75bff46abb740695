#include "internal/file-json/plugin-service/document_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "internal/file-json/plugin-service/testing/bodies.h"

namespace internal::file_json::plugin_service {
namespace {

using testing::PiecewiseBody;

// Whatever the announced length says, the document is the whole body.
TEST(DocumentReaderTest, ReadsTheWholeBodyWhateverLengthWasAnnounced) {
  base::WorkPool pool(1);
  base::MemoryBudget budget(std::size_t{1} << 30, std::chrono::minutes(1));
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
      PiecewiseBody body(c.body, piece);
      auto document = ReadDocument(base::Context::Background(), body, c.announced, budget, pool);
      ASSERT_TRUE(document) << c.name;
      EXPECT_EQ(document->View(), c.body) << c.name << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service
