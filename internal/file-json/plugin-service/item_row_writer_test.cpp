#include "internal/file-json/plugin-service/item_row_writer.h"

#include <gtest/gtest.h>

#include "internal/file-json/plugin-service/json_text.h"

namespace internal::file_json::plugin_service {
namespace {

using tools::types::ColumnInfo;

// The row of the item at `at`, or "error: <text>"; the writer reads the item whole: it says
// where the item ends.
std::string RowOf(ItemRowWriter& writer, std::string_view item, std::size_t at) {
  WrittenText out;
  const std::size_t end = ValueEnd(item, at).value();
  const base::Result<std::size_t> read = writer.WriteRow(item, at, end - at, out);
  if (!read) return "error: " + read.error().Text();
  EXPECT_EQ(*read, end) << item;
  return std::string(out.View());
}

std::string Row(const std::vector<ColumnInfo>& columns, std::string_view item) {
  ItemRowWriter writer(columns);
  return RowOf(writer, item, SkipWhitespace(item, 0));
}

TEST(ItemRowWriterTest, ColumnsPickTheItemsValuesByNameAndKeyThemByPath) {
  const std::vector<ColumnInfo> id_missing = {{.Name = "id", .Path = "0"},
                                              {.Name = "missing", .Path = "1"}};
  struct Case {
    std::string name;
    std::vector<ColumnInfo> columns;
    std::string_view item;
    std::string_view row;
  };
  const Case cases[] = {
      {"missing members are null", id_missing, R"({"id":5,"other":1})", R"({"0":5,"1":null})"},
      {"a null item is a row of nulls", id_missing, "null", R"({"0":null,"1":null})"},
      {"no columns", {}, R"({"id":5})", "{}"},
      {"paths in byte order",
       {{.Name = "a", .Path = "2"}, {.Name = "b", .Path = "10"}, {.Name = "c", .Path = "1"}},
       R"({"a":"x","b":[1,{"z":1,"y":0}],"c":null})",
       R"({"1":null,"10":[1,{"y":0,"z":1}],"2":"x"})"},
      {"the later of two columns with one path wins",
       {{.Name = "a", .Path = "0"}, {.Name = "b", .Path = "0"}},
       R"({"a":1,"b":2})",
       R"({"0":2})"},
      {"one name, two paths",
       {{.Name = "a", .Path = "0"}, {.Name = "a", .Path = "1"}},
       R"({"a":1})",
       R"({"0":1,"1":1})"},
      {"one name under three paths, its value six times as long as its text",
       {{.Name = "a", .Path = "0"}, {.Name = "a", .Path = "1"}, {.Name = "a", .Path = "2"}},
       R"({"a":"<<<<<<<<<<<<<<<<<<<<"})",
       R"({"0":"\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c)"
       R"(\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c","1":"\u003c\u003c\u003c\u003c)"
       R"(\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c)"
       R"(\u003c\u003c\u003c","2":"\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c)"
       R"(\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c\u003c"})"},
      {"the later of equal members wins; escaped names match", id_missing,
       R"( { "id" : 1 , "\u0069d" : 2 , "missing":"<x>" } )", R"({"0":2,"1":"\u003cx\u003e"})"},
      {"paths that differ only in bytes that are not UTF-8 are one key, the later column's",
       {{.Name = "a", .Path = "p\xa4"}, {.Name = "b", .Path = "p\xa5"}},
       R"({"a":1,"b":2})",
       R"({"p\ufffd":2})"},
      {"an unnamed column's values sit under its position",
       {{.Name = "3", .Path = "2"}},
       R"({"3":true})",
       R"({"2":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Row(c.columns, c.item), c.row) << c.name;
}

TEST(ItemRowWriterTest, ItemsWhoseMembersComeInAnotherOrderOrNumberReadTheSame) {
  // One writer over items alike and unlike their predecessor, as in a document, many times over:
  // rows are written straight from items whose members come in the order of the paths until
  // items keep coming otherwise, and must read the same either way.
  ItemRowWriter writer({{.Name = "a", .Path = "0"}, {.Name = "b", .Path = "1"}});
  const std::pair<std::string_view, std::string_view> items[] = {
      {R"({"a":1,"b":2})", R"({"0":1,"1":2})"},
      {R"({"b":3,"a":4})", R"({"0":4,"1":3})"},
      {R"({"x":0,"b":5,"a":6,"a":7})", R"({"0":7,"1":5})"},
      {R"({"a":8})", R"({"0":8,"1":null})"},
      {R"({"b":11})", R"({"0":null,"1":11})"},
      {R"({"a":12,"b":13,"b":14})", R"({"0":12,"1":14})"},
      // names spelled otherwise than the last item's at the same place
      {R"({"\u0061":15,"b":16})", R"({"0":15,"1":16})"},
      {R"({ "a" : 17 , "b":18})", R"({"0":17,"1":18})"},
      {R"({"b":19,"ab":20})", R"({"0":null,"1":19})"},
      {"null", R"({"0":null,"1":null})"},
      {R"({"x":9,"b":10})", R"({"0":null,"1":10})"},
  };
  for (int round = 0; round < 5; ++round) {
    for (const auto& [item, row] : items) {
      EXPECT_EQ(RowOf(writer, item, 0), row) << item << " in round " << round;
    }
  }
}

// However many paths show one name, a row copies its value only so far: the request's columns
// cannot make a row take memory without bound.
TEST(ItemRowWriterTest, ARowThatWouldCopyTooMuchIsRefused) {
  const std::string value(64 * 1024, 'v');
  const std::string item = R"({"a":")" + value + R"("})";
  for (const std::size_t paths : {std::size_t{100}, std::size_t{1100}}) {
    std::vector<ColumnInfo> columns;
    for (std::size_t k = 0; k < paths; ++k)
      columns.push_back({.Name = "a", .Path = std::to_string(k)});
    ItemRowWriter writer(columns);
    const std::string row = RowOf(writer, item, 0);
    const std::size_t copies = (paths - 1) * (value.size() + 2);
    if (copies <= ItemRowWriter::kMostCopiedBytes) {
      EXPECT_GT(row.size(), paths * value.size());  // every path shows the value
      EXPECT_EQ(row.rfind("{\"0\":\"vvv", 0), 0u);
    } else {
      EXPECT_EQ(row.rfind("error: its row takes ", 0), 0u) << row.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service
