/*
 * Runs exportTo and compares the bytes and errors it leaves with exact expectations. Export turns
 * JSON texts into encoded rows, MemoryRows hands them to the writer through the format the writer
 * gives it, and MemorySink gathers the output. The parameterized cases pin whole documents, while
 * the later tests cover rows of the wrong length, how output is grouped into writes, and which
 * step an error names. MemoryRows encodes on the calling thread and ignores the pool, so the
 * results do not depend on scheduling.
 */
#include "internal/file-json/plugin-use-case/export_writer.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <utility>

#include "base/json_writer.h"

namespace internal::file_json::plugin_use_case {
namespace {

// Collects what reaches it; fails every write after `fail_after` bytes when set.
class MemorySink final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    // The limit is checked against the size the text would reach, and a refused write adds
    // nothing. With fail_after at 0 an empty write still passes and the first byte fails; the
    // default of -1 turns the check off.
    if (fail_after >= 0 && static_cast<long>(text.size() + data.size()) > fail_after) {
      return base::Error::New("disk full");
    }
    text.append(data);
    // Counts accepted writes only, so it shows how many blocks the buffer in front sent on.
    ++writes;
    return {};
  }
  std::string text;
  int writes = 0;
  long fail_after = -1;
};

// Hands out rows held in memory through the writer's format, `per_step` at a time, up to the
// first of the wrong length.
class MemoryRows final : public puc::RowSource {
 public:
  explicit MemoryRows(std::vector<puc::Row> rows, std::size_t per_step = 3)
      : rows_(std::move(rows)), per_step_(per_step) {}
  puc::RowsText Next(const std::shared_ptr<const puc::RowFormat>& format,
                     base::WorkPool&) override {
    // Each step holds only its own rows. Once the rows have run out the text stays empty, which is
    // the writer's signal to close the document.
    text_.clear();
    for (std::size_t i = 0; i < per_step_ && next_ < rows_.size(); ++i) {
      const puc::Row& row = rows_[next_];
      if (row.size() != format->Width()) {
        // Nothing after the bad row is ever handed out. The text returned with the width still
        // holds the good rows of this step, which the writer puts out before it reports the
        // mismatch.
        next_ = rows_.size();
        return {.text = text_, .mismatched_width = row.size()};
      }
      format->Append(row.View(), text_);
      ++next_;
    }
    return {.text = text_, .mismatched_width = {}};
  }

 private:
  std::vector<puc::Row> rows_;
  std::size_t per_step_;
  std::size_t next_ = 0;
  std::string text_;
};

base::WorkPool& NoThreads() {
  static base::WorkPool pool(0);
  return pool;
}

// The document of `rows` (JSON arrays, null for no values) under `columns`.
struct Exported {
  std::string text;
  base::Error err;
};
Exported Export(const std::vector<puc::ColumnInfo>& columns, const std::vector<std::string>& rows,
                MemorySink sink = {}) {
  std::vector<puc::Row> parsed;
  for (const auto& row : rows) {
    const boost::json::value value = boost::json::parse(row);
    puc::Row& texts = parsed.emplace_back();
    // The row was already added, so null stands for a row of width 0: it fits a table without
    // columns and mismatches every other.
    if (!value.is_array()) continue;
    // As the decoder writes each value.
    for (const boost::json::value& element : value.get_array()) {
      // Values are parsed and written anew, so the expected documents show the encoder's form and
      // not the input's: 2.50 comes out as 2.5, and the members of nested objects come out sorted.
      base::AppendJsonValue(texts.Out(), element);
      texts.EndValue();
    }
  }
  MemoryRows source(std::move(parsed));
  base::Error err = exportTo(sink, columns, source, NoThreads());
  // The text is returned even when the export failed, so a test can look at what was written
  // before the error.
  return {sink.text, err};
}

const std::vector<puc::ColumnInfo> kIdName = {{"id", "number"}, {"name", "string"}};

struct DocumentCase {
  std::string name;
  std::vector<puc::ColumnInfo> columns;
  std::vector<std::string> rows;
  std::string document;
};

class DocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentTest, WritesTheExactBytes) {
  const auto& c = GetParam();
  const Exported exported = Export(c.columns, c.rows);
  EXPECT_FALSE(exported.err) << exported.err.Text();
  EXPECT_EQ(exported.text, c.document);
}

// In MembersByNameLaterDuplicateWins the names sort by byte as B, a, b. The two columns called b
// merge into one member that takes the later position, 2, so the row [1,2,3,4] gives B 4, a 2 and
// b 3, and the value 1 goes unwritten. The columns and field_types lists still show all four
// columns.
INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentTest,
    ::testing::Values(
        DocumentCase{"TwoRows",
                     kIdName,
                     {R"([1,"x"])", R"([2.50,null])"},
                     "{\"columns\":[\"id\",\"name\"]\n,\"field_types\":[\"number\",\"string\"]\n"
                     ",\"items\":[{\"id\":1,\"name\":\"x\"}\n,{\"id\":2.5,\"name\":null}\n]}\n"},
        DocumentCase{"NoRows",
                     kIdName,
                     {},
                     "{\"columns\":[\"id\",\"name\"]\n,\"field_types\":[\"number\",\"string\"]\n"
                     ",\"items\":[]}\n"},
        DocumentCase{"NoColumns",
                     {},
                     {"null", "[]"},
                     "{\"columns\":[]\n,\"field_types\":[]\n,\"items\":[{}\n,{}\n]}\n"},
        DocumentCase{
            "MembersByNameLaterDuplicateWins",
            {{"b", "t"}, {"a", "t"}, {"b", "u"}, {"B", "t"}},
            {"[1,2,3,4]"},
            "{\"columns\":[\"b\",\"a\",\"b\",\"B\"]\n,\"field_types\":[\"t\",\"t\",\"u\",\"t\"]\n"
            ",\"items\":[{\"B\":4,\"a\":2,\"b\":3}\n]}\n"},
        // Names that differ only in bytes that are not UTF-8 are written alike: one member.
        DocumentCase{"NamesAlikeOnceWrittenAreOneMember",
                     {{"n\xa4", "t"}, {"n\xa5", "t"}},
                     {"[1,2]"},
                     "{\"columns\":[\"n\\ufffd\",\"n\\ufffd\"]\n,\"field_types\":[\"t\",\"t\"]\n"
                     ",\"items\":[{\"n\\ufffd\":2}\n]}\n"},
        DocumentCase{
            "Numbers",
            {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}},
            {"[1e21,0.0000001,100,-0.0]"},
            "{\"columns\":[\"a\",\"b\",\"c\",\"d\"]\n,\"field_types\":[\"\",\"\",\"\",\"\"]\n"
            ",\"items\":[{\"a\":1e+21,\"b\":1e-7,\"c\":100,\"d\":-0}\n]}\n"},
        DocumentCase{
            "TextsAndNestedValues",
            {{"<n>", "a&b"}, {"v", ""}},
            {R"(["<x>\u2028\n\u0001", {"z":1,"a":[true,{"y":null,"b":"\u00e9"}]}])"},
            "{\"columns\":[\"\\u003cn\\u003e\",\"v\"]\n,\"field_types\":[\"a\\u0026b\",\"\"]\n"
            ",\"items\":[{\"\\u003cn\\u003e\":\"\\u003cx\\u003e\\u2028\\n\\u0001\","
            "\"v\":{\"a\":[true,{\"b\":\"\xc3\xa9\",\"y\":null}],\"z\":1}}\n]}\n"}),
    [](const auto& info) { return info.param.name; });

// The bad rows have 1, 3 and 0 values against two columns. A good row follows each, but the writer
// returns at the mismatch and never asks for it.
TEST(ExportToTest, RowOfTheWrongLengthEndsTheDocumentThere) {
  for (const std::string bad : {"[1]", "[1,2,3]", "null"}) {
    const Exported exported = Export(kIdName, {R"([1,"x"])", bad, R"([3,"z"])"});
    const auto* mismatch = exported.err.As<puc::ColumnNumberMismatchError>();
    ASSERT_NE(mismatch, nullptr) << bad;
    EXPECT_EQ(mismatch->NumOfColumnsExpected, 2U);
    // Nothing wraps it: the handler answers with its own text.
    EXPECT_EQ(exported.err.Text(), mismatch->Text());
  }
  const Exported short_row = Export(kIdName, {"[1]"});
  EXPECT_EQ(short_row.err.Text(), "got row with 1 columns, but expected 2");
}

TEST(ExportToTest, WritesInBlocksOfTheBuffer) {
  MemorySink sink;
  MemoryRows rows(std::vector<puc::Row>(2000, puc::Row{"1", R"("some text")"}));
  ASSERT_FALSE(exportTo(sink, kIdName, rows, NoThreads()));
  // Each row takes 29 bytes with its comma and line feed, so the document is about 58,000 bytes
  // and may take at most 15 writes, although the source hands it over in several hundred steps.
  EXPECT_LE(sink.writes, static_cast<int>(sink.text.size() / 4096) + 1);
  // A sink that is itself a large enough buffer is written through directly.
  MemorySink under;
  base::BufferedWriter buffer(under, 1 << 20);
  MemoryRows none({});
  ASSERT_FALSE(exportTo(buffer, kIdName, none, NoThreads()));
  // The buffer is larger than the whole document, so nothing reaches the sink before exportTo
  // flushes this very buffer, and that makes the single write.
  EXPECT_EQ(under.writes, 1);
}

TEST(ExportToTest, WriteFailuresNameTheirStep) {
  struct Case {
    std::vector<puc::ColumnInfo> columns;
    std::size_t rows;
    std::string text;
  };
  // The sink refuses the first byte, but the buffer in front delays that until it fills, so the
  // size of the data picks the failing step. A name of 5000 letters overflows 4096 bytes in the
  // column list, 1000 rows of 23 bytes overflow it among the items, and a single row fits, leaving
  // only the final flush to fail.
  const std::vector<Case> cases = {
      {{{std::string(5000, 'n'), "t"}},
       0,
       "use_case useCase exportTo fillBufferWithMetadata failed: use_case useCase exportTo "
       "Encode ColumnNames failed: disk full"},
      {{{"n", "t"}}, 1000, "use_case useCase exportTo Encode items failed: disk full"},
      {{{"n", "t"}}, 1, "use_case useCase exportTo Flush failed: disk full"},
  };
  for (const auto& c : cases) {
    MemorySink sink;
    sink.fail_after = 0;
    MemoryRows rows(std::vector<puc::Row>(c.rows, puc::Row{R"("some row text")"}));
    EXPECT_EQ(exportTo(sink, c.columns, rows, NoThreads()).Text(), c.text);
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_use_case
