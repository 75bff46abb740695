/*
 * Checks what DecodeDocument finds, repairs, refuses and charges to a memory budget, and that
 * SpanChecker judges a copied window as it judges the list in place. Most tests send a text
 * through Decode, then cut the items back out of the scheme with Items and compare them as raw
 * JSON. Failures are mostly matched by a part of their message, with the byte offset where the
 * position matters. The large documents are there so that the check spans several windows, and the
 * tests share one work pool.
 */
#include "internal/file-json/plugin-service/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "internal/file-json/plugin-service/document_check.h"
#include "internal/file-json/plugin-service/json_text.h"

namespace internal::file_json::plugin_service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

base::WorkPool pool(2);

// The buffer has no budget grant, unlike the one in the budget test below, so these decodes are
// about the text alone. It is moved into the decoder, which owns it from then on.
base::Result<JSONScheme> Decode(std::string_view text) {
  PaddedBuffer buffer;
  buffer.Append(text);
  return DecodeDocument(base::Context::Background(), std::move(buffer), pool);
}

// Only for a scheme that decoded: the result of ValueEnd is unwrapped without a check, which
// relies on every item being well-formed. The callback answers with the offset just past its item,
// so an 8-byte `{"id":2}` at 50 gives 58.
std::vector<std::string> Items(const JSONScheme& scheme) {
  std::vector<std::string> items;
  scheme.ForEachItem([&](std::string_view text, std::size_t at) {
    const std::size_t end = ValueEnd(text, at).value();
    items.emplace_back(text.substr(at, end - at));
    return std::optional(end);
  });
  return items;
}

// A null among the columns reads as an empty text, while a null item stays an item and comes back
// as "null". Whitespace around the commas belongs to no item, and the unknown member "extra" is
// passed over with all its nesting.
TEST(DocumentTest, DecodesTheListsAndFindsTheItems) {
  auto doc = Decode(R"({"columns":["id","name",null],"data_types":[],"field_types":["bigint",
      "varchar","x"],"items":[{"id":1,"name":"a"}, {"id":2} ,null],"extra":{"deep":[1,{"a":null}]}})");
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_THAT(doc->Columns, ElementsAre("id", "name", ""));
  EXPECT_THAT(doc->FieldTypes, ElementsAre("bigint", "varchar", "x"));
  EXPECT_THAT(Items(*doc), ElementsAre(R"({"id":1,"name":"a"})", R"({"id":2})", "null"));
}

// The later "columns" turns ["a"] into ["b"], and the later "items":null leaves no items even
// though the earlier list had one.
TEST(DocumentTest, MembersMatchAnyCaseAndTheLastOfEqualMembersCounts) {
  auto doc = Decode(R"({"COLUMNS":["a"],"Items":[{"a":1}],"columns":["b"],"items":null})");
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_THAT(doc->Columns, ElementsAre("b"));
  EXPECT_THAT(Items(*doc), IsEmpty());
  // A null document, an empty object and null or empty lists all decode without an error, to
  // nothing.
  for (std::string_view empty : {"null", " {} ", R"({"columns":null,"items":[]})"}) {
    auto nothing = Decode(empty);
    ASSERT_TRUE(nothing) << empty;
    EXPECT_THAT(nothing->Columns, IsEmpty());
    EXPECT_THAT(Items(*nothing), IsEmpty());
  }
}

TEST(DocumentTest, FaultsAnywhereAreFoundBeforeAnyRow) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Offsets count from 0: `{"items":[` fills bytes 0 to 9 and `{"a":1}` bytes 10 to 16, so a stray
  // character after the following comma or space is at 18. For `tru` the byte expected is 9, the
  // '[' of its list, not the letter's own place at 15. Where "columns" is of the wrong kind, that
  // is reported even though the bad item stands earlier in the text.
  const Case cases[] = {
      {"[1,2]", "the document is a list, not an object"},
      {R"({"items":[{"a":1}]} x)", "unexpected content after the document at byte 20"},
      {R"({"items":[{"a":tru}],"items":[{"a":1}]})", "at byte 9"},  // replaced, still JSON
      {R"({"items":[{"a":tru}],"columns":"id"})", "columns: text, not a list of text"},
      {R"({"items":[{"a":1},]})", "unexpected ']' at byte 18"},
      {R"({"items":[{"a":1} {"b":2}]})", "expected ',' or ']' at byte 18"},
      {R"({"items":[{"a":1},5]})", "items[1]: a number, not a row object"},
      {R"({"columns":"id"})", "columns: text, not a list of text"},
      {R"({"columns":["a",1]})", "columns[1]: a number, not text"},
      {R"({"items":{"a":1}})", "items: an object, not a list of rows"},
      {R"({"items":[{"a":tru}]})", "at byte"},
      {R"({"items":[{"a":1e400}]})", "Problem while parsing a number"},
      {R"({"other":[01]})", "Problem while parsing a number"},
      {R"({"items":[{"a":"\x"}]})", "Problem while parsing a string"},
      {R"({"items":[{"a":"b)", "unterminated string"},
      {R"({"items":[{"a":1})", "unclosed list"},
      {"", "unexpected end of input at byte 0"},
      {"{\"a\":1}\xff", "unexpected content after the document"},
  };
  for (const Case& c : cases) {
    auto doc = Decode(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_THAT(doc.error().Text(), HasSubstr(c.message)) << c.text;
  }
}

// The number is 2^64, one more than an unsigned 64-bit integer holds.
TEST(DocumentTest, ReadsWhatThePlatformReads) {
  // Integers beyond 64 bits are numbers; bytes that are not UTF-8 and escaped surrogates without
  // their pair are U+FFFD inside strings.
  auto doc = Decode(
      "{\"columns\":[\"caf\xE9\"],\"items\":[{\"a\":18446744073709551616,"
      "\"b\":\"\\ud800x\\udc00\",\"c\":\"\\ud83d\\ude00\"}]}");
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_THAT(doc->Columns, ElementsAre("caf\xEF\xBF\xBD"));
  EXPECT_THAT(Items(*doc), ElementsAre(R"({"a":18446744073709551616,"b":"\ufffdx\ufffd",)"
                                       R"("c":"\ud83d\ude00"})"));
}

TEST(DocumentTest, LargeDocumentsAreCheckedAndReadWindowByWindow) {
  std::string text = R"({"items":[)";
  constexpr int kItems = 20000;  // about 1 MiB: several windows
  for (int i = 0; i < kItems; ++i) {
    if (i > 0) text += ",\n";
    text += R"({"id":)" + std::to_string(i) + R"(,"pad":"................................"})";
  }
  text += "]}";
  auto doc = Decode(text);
  ASSERT_TRUE(doc) << doc.error().Text();
  const auto items = Items(*doc);
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems));
  EXPECT_EQ(items[12345].substr(0, 12), R"({"id":12345,)");

  // rfind picks the "pad" of item 19999, which becomes `"pad":[:"..."`; a colon cannot follow '[',
  // so only the last window is malformed.
  text.replace(text.rfind("\"pad\""), 5, R"("pad":[)");  // break the last item
  auto broken = Decode(text);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), HasSubstr("at byte"));
  // Cutting at the start of item 19999 also drops the break made above, so the 7 put in its place
  // is the one fault left, and its index must count the items of all windows before it.
  std::string wrong_kind = text.substr(0, text.find("{\"id\":19999")) + "7]}";
  auto kind = Decode(wrong_kind);
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().Text(), "items[19999]: a number, not a row object");
}

TEST(DocumentTest, OfSeveralFaultsInSeveralWindowsTheFirstIsReported) {
  // Windows are checked on another thread while the items are still being found: the fault
  // reported must not depend on which check ends first.
  const auto document = [](std::string_view item_3, std::string_view last_item) {
    std::string text = R"({"items":[)";
    for (int i = 0; i < 20000; ++i) {
      if (i > 0) text += ",\n";
      if (i == 3) {
        text += item_3;
      } else if (i == 19999) {
        text += last_item;
      } else {
        text += R"({"id":)" + std::to_string(i) + R"(,"pad":"................................"})";
      }
    }
    return text + "]}";
  };
  struct Case {
    std::string name;
    std::string text;
    std::string_view message;
  };
  // The first two cases hold the same two kinds of fault in opposite order: whichever comes first
  // in the text must win, be it a wrong kind or bad JSON. Byte 9 is again the '[' of the items.
  const Case cases[] = {
      {"not a row first", document("7", R"({"id":tru})"), "items[3]: a number, not a row object"},
      {"bad JSON first", document(R"({"id":tru})", "7"), "letter 't' at byte 9"},
      {"bad JSON last", document(R"({"id":3})", R"({"id":tru})"), "at byte"},
  };
  for (const Case& c : cases) {
    auto doc = Decode(c.text);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_THAT(doc.error().Text(), HasSubstr(c.message)) << c.name;
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service

namespace internal::file_json::plugin_service {
namespace {

// The copy a repair makes is charged to the budget of the text it repairs.
TEST(DocumentTest, ARepairedCopyIsChargedToTheDocumentsBudget) {
  const std::string text =
      "{\"columns\":[\"caf\xE9\"],\"items\":[{\"b\":\"" + std::string(100000, 'x') + "\"}]}";
  // The text is 100039 bytes, so it and its repaired copy need over 200078. A limit of 150000
  // holds the original but not both, and 400000 holds both.
  for (const std::size_t limit : {std::size_t{150000}, std::size_t{400000}}) {
    base::MemoryBudget budget(limit, std::chrono::milliseconds(10));
    auto grant = budget.Take(base::Context::Background(), 0);
    ASSERT_TRUE(grant);
    PaddedBuffer buffer(std::move(*grant));
    // The grant starts at 0 bytes, so room for the text is charged before Append fills it.
    ASSERT_TRUE(buffer.ChargedRoom(base::Context::Background(), text.size()));
    buffer.Append(text);
    auto scheme = DecodeDocument(base::Context::Background(), std::move(buffer), pool);
    if (limit < 2 * text.size()) {
      ASSERT_FALSE(scheme);
      const auto* refusal = scheme.error().As<base::MemoryRefusal>();
      ASSERT_NE(refusal, nullptr) << scheme.error().Text();
      EXPECT_TRUE(refusal->never_fits);
    } else {
      ASSERT_TRUE(scheme) << scheme.error().Text();
      EXPECT_THAT(scheme->Columns, ElementsAre("caf\xEF\xBF\xBD"));
      EXPECT_GT(budget.InUse(), text.size());  // the repaired text, held with the document
    }
  }
}

// A window is checked on a copy of its items with brackets around: it must fail as the same list
// checked in place, at the same byte, and leave the text as it was.
TEST(DocumentTest, AWindowCheckedOnACopyFailsAsTheListInPlace) {
  const std::string_view lists[] = {
      R"([{"a":1},{"b":[1,2]},null])",
      R"({"x":[{"a":1},{"b":tru},null]})",
      R"({"x":[{"a":1},{"b":18446744073709551616000},{"c":1e999}]})",
      R"({"x":[{"a":1},{"b":"\x"}]})",
      "{\"x\":[{\"a\":\"\xC3\x28\"}]}",
  };
  for (const std::string_view text : lists) {
    // The outermost brackets: rfind skips the inner list of the first text, whose ']' comes
    // earlier.
    const std::size_t open = text.find('[');
    const std::size_t close = text.rfind(']');
    PaddedBuffer buffer;
    buffer.Append(text);
    SpanChecker checker(buffer.data(), buffer.allocated(), false);
    const base::Error copied = checker.CheckItems(open, close);
    // Compared before the second check, which must start from the same bytes for the two results
    // to be comparable.
    EXPECT_EQ(buffer.View(), text);
    const base::Error in_place = checker.CheckValue(open, close + 1, open);
    EXPECT_EQ(buffer.View(), text);
    // Both ways must agree on success as well as on failure; the messages, which carry the byte,
    // are compared only when both failed.
    EXPECT_EQ(static_cast<bool>(copied), static_cast<bool>(in_place)) << text;
    if (copied && in_place) {
      EXPECT_EQ(copied.Text(), in_place.Text()) << text;
    }
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service
