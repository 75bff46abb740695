#include "internal/file-json/plugin-service/document_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/testing/bodies.h"

namespace internal::file_json::plugin_service {
namespace {

using testing::Gzip;
using testing::PiecewiseBody;

base::WorkPool pool(2);
base::MemoryBudget budget(std::size_t{1} << 30, std::chrono::minutes(1));
// Holds no document: every one goes into a file.
base::MemoryBudget no_budget(1, std::chrono::minutes(1));

// What a decoding gives, in one comparable text: the lists and the items, or the error.
std::string Outcome(const base::Result<JSONScheme>& scheme) {
  if (!scheme) return "error: " + scheme.error().Text();
  std::string out;
  for (const auto* list : {&scheme->Columns, &scheme->DataTypes, &scheme->FieldTypes}) {
    for (const std::string& name : *list) out += name + "|";
    out += "\n";
  }
  scheme->ForEachItem([&](std::string_view text, std::size_t at) {
    const std::size_t end = ValueEnd(text, at).value();
    out.append(text.substr(at, end - at)).append("\n");
    return std::optional(end);
  });
  return out + std::to_string(scheme->Windows()) + " windows";
}

std::string DecodedWhole(std::string_view text) {
  PaddedBuffer buffer;
  buffer.Append(text);
  return Outcome(DecodeDocument(base::Context::Background(), std::move(buffer), pool));
}

// Items enough for several windows, with `last` as the last one.
std::string ManyItems(std::string_view last) {
  std::string text = "{\"columns\":[\"id\"],\"items\":[";
  for (int i = 0; i < 6000; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 97, '.') + "\"},\n";
  }
  return text.append(last).append("]}");
}

// Walked while it arrives, in pieces that cut it anywhere, a document decodes exactly as it does
// whole: the same lists and items, or the same fault at the same byte; in memory and in a file.
TEST(DocumentLoadTest, WalkedWhileArrivingItDecodesAsWhole) {
  const std::vector<std::string> documents = {
      R"({"columns":["id","name"],"field_types":["int","text"],"items":[{"id":1,"name":"a"},null]})",
      " \n{ \"Items\" : [ {\"a\" : [1, {\"b\":\"}]\\\"\"}] } , null ] , \"x\" : 1e5 } \n",
      "null",
      "  null  ",
      "nul",
      "",
      "{}",
      "[1,2]",
      R"({"items":[{"a":1}]} x)",
      R"({"items":[{"a":1},5]})",
      R"({"items":[{"a":tru}],"items":[{"a":1}]})",
      R"({"items":[{"a":1})",
      R"({"items":[{"a":"b)",
      R"({"columns":["a",1]})",
      R"({"a" 1})",
      R"({"items":[{"a":18446744073709551616000}]})",
      "{\"columns\":[\"caf\xE9\"],\"items\":[{\"b\":\"\\ud800x\"}]}",  // repaired
      R"({"columns":["a\ud800"],"items":[{"k\udc00":"\ud83d\ude00\ud83d"}]})",
      ManyItems(R"({"id":"last"})"),
      ManyItems(R"({"id":tru})"),
      ManyItems("7"),
      ManyItems(R"({"id":"\udfff","\ud800":1})"),
  };
  for (const std::string& document : documents) {
    const std::string whole = DecodedWhole(document);
    const std::size_t size = document.size();
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000},
                                    std::size_t{4093}, std::size_t{1} << 20}) {
      if (piece < 1000 && size > 4096) continue;  // a byte-sized walk of megabytes
      for (const std::int64_t announced :
           {static_cast<std::int64_t>(size), static_cast<std::int64_t>(size / 2) + 1,
            static_cast<std::int64_t>(size) + 100, std::int64_t{-1}}) {
        for (base::MemoryBudget* held_by : {&budget, &no_budget}) {
          PiecewiseBody body(document, piece);
          DocumentLoad load({.budget = *held_by, .spill_dir = ::testing::TempDir()}, pool, 0,
                            piece);
          auto read = load.Read(base::Context::Background(), body, announced);
          ASSERT_TRUE(read) << read.error().Text();
          ASSERT_EQ(*read, size);
          EXPECT_EQ(Outcome(load.Decode(base::Context::Background())), whole)
              << document.substr(0, 80) << ": pieces of " << piece << ", " << announced
              << " bytes announced" << (held_by == &no_budget ? ", in a file" : "");
        }
      }
    }
  }
}

// A download that fails, or that turns out to be gzip, leaves the walk behind at once: the read
// fails (or inflates) as it does without a walk, and nothing waits for more bytes.
TEST(DocumentLoadTest, AWalkIsLeftWhenTheDownloadFailsOrCannotBeWalkedInPlace) {
  const std::string document = ManyItems("null");
  for (const std::size_t fail_after :
       {std::size_t{0}, std::size_t{1}, std::size_t{70000}, document.size() - 1}) {
    PiecewiseBody body(document, 4093, fail_after);
    DocumentLoad load({.budget = budget, .spill_dir = {}}, pool, 0, 1);
    auto read =
        load.Read(base::Context::Background(), body, static_cast<std::int64_t>(document.size()));
    ASSERT_FALSE(read) << "failing after " << fail_after;
    EXPECT_EQ(read.error().Text(), "connection reset");
  }
  const std::string gzip = Gzip(document);
  PiecewiseBody body(gzip, 4093);
  DocumentLoad load({.budget = budget, .spill_dir = {}}, pool, 0, 1);
  auto read = load.Read(base::Context::Background(), body, static_cast<std::int64_t>(gzip.size()));
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(*read, document.size());
  EXPECT_EQ(Outcome(load.Decode(base::Context::Background())), DecodedWhole(document));
}

}  // namespace
}  // namespace internal::file_json::plugin_service
