/*
 * Runs RowDecoder over bodies held in memory and compares the rows, turned back into JSON text,
 * and the error texts with the expected ones. DecodeAll drives the decoder to the end of the body
 * or to its first failure, and keeps the rows that came before. The table tests repeat their cases
 * over the read sizes in kPieces, because where a read cuts a token must change neither rows nor
 * errors. The last test drives the decoder by hand, to make the body fail and to cancel the
 * context.
 */
#include "api/http/export-api/row_decoder.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>

#include "api/http/export-api/testing/handlers.h"
#include "base/json_writer.h"

namespace api::http::export_api {
namespace {

using internal::plugin_use_case::Row;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Read sizes of the body: whole, and pieces that split every token somewhere.
constexpr std::size_t kPieces[] = {0, 1, 2, 3, 7};

// Rows and error are kept side by side, so that a test can check that a fault leaves the rows
// before it intact.
struct Decoded {
  std::vector<Row> rows;
  std::string error;  // of the value that ended the decoding; empty at the end of the body
};

// The decoder keeps a reference to the body it reads, so `source` is declared first and outlives
// it.
Decoded DecodeAll(std::string body, std::size_t piece = 0, RowLimits limits = {}) {
  testing::Body source(std::move(body), piece);
  RowDecoder decoder(source, limits);
  Decoded out;
  for (;;) {
    Row row;
    auto more = decoder.NextRow(base::Context::Background(), row);
    // A result without a value is a failure, a result of false the end of the body; the failure
    // has to be ruled out before the value is looked at.
    if (!more) {
      out.error = more.error().Text();
      return out;
    }
    if (!*more) return out;
    out.rows.push_back(std::move(row));
  }
}

// The rows as arrays of the texts the document writer writes.
std::vector<std::string> Texts(const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(testing::ArrayOf(row));
  return texts;
}

// How the writer writes `d`.
std::string NumberText(double d) {
  // Going through the document's own number writer lets a case name a double without spelling out
  // its written form.
  std::string text;
  base::AppendJsonNumber(text, d);
  return text;
}

TEST(RowDecoderTest, ValuesWithOrWithoutWhiteSpaceBetweenThem) {
  struct Case {
    std::string body;
    std::vector<std::string> rows;
  };
  // A null gives a row without values, written as []. A repeated key keeps its last value, and the
  // expected members come out ordered by key. 12345678901234567890 becomes the double
  // 12345678901234567168, whose 17 shortest digits are padded with zeros to 12345678901234567000.
  // The text of 300000 characters cannot lie whole in the buffer of 262144 bytes, so it is parsed
  // in parts that the builder joins.
  const std::vector<Case> cases = {
      {R"([1,"a"][2,"b"])", {R"([1,"a"])", R"([2,"b"])"}},
      {" \t\r\n[1]\n\n[ 2 , 3 ] \n", {"[1]", "[2,3]"}},
      {"null[]null", {"[]", "[]", "[]"}},
      {"", {}},
      {" \n\t ", {}},
      {R"([{"k":1,"k":2,"b":[true,false,null,{"x":{}}]},[[]],"\u00e9\n\"",""])",
       {R"([{"b":[true,false,null,{"x":{}}],"k":2},[[]],"é\n\"",""])"}},
      {R"([{"a":{"k":"first","k":"last"}}])", {R"([{"a":{"k":"last"}}])"}},
      {"[12345678901234567890][0.5e1]", {"[12345678901234567000]", "[5]"}},
      // Deeper than the encoder goes, and longer than the decoder's buffer: the value path.
      {std::string(40, '[') + R"({"b":1,"a":2})" + std::string(40, ']'),
       {std::string(40, '[') + R"({"a":2,"b":1})" + std::string(40, ']')}},
      {"[\"" + std::string(300000, 'x') + "<\"]",
       {"[\"" + std::string(300000, 'x') + "\\u003c\"]"}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(c.body + " in pieces of " + std::to_string(piece));
      const Decoded decoded = DecodeAll(c.body, piece);
      // An empty error shows that the body was read to its end, not that decoding stopped after
      // the right rows.
      EXPECT_EQ(decoded.error, "");
      EXPECT_THAT(Texts(decoded.rows), ElementsAreArray(c.rows));
    }
  }
}

// The platform's decoder reads an escaped surrogate without its pair as U+FFFD, one per escape, in
// values and in member names alike; a pair is still one character. Pieces split the escapes.
TEST(RowDecoderTest, LoneSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    std::string body;
    std::string row;
  };
  const std::vector<Case> cases = {
      {R"(["\ud800","a\udc00b","\ud83d\ude00","\ud83d\ud83d\ude00","\\ud800","\udc00\ud800"])",
       R"(["�","a�b","😀","�😀","\\ud800","��"])"},
      {R"([{"\udfff":1,"k\ud800":{"\uD800x":["\ud800"]}}])", R"([{"k�":{"�x":["�"]},"�":1}])"},
      {R"(["\ud800\n"])", R"(["�\n"])"},
      {R"(["x\ud83d"])", R"(["x�"])"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(c.body + " in pieces of " + std::to_string(piece));
      const Decoded decoded = DecodeAll(c.body, piece);
      EXPECT_EQ(decoded.error, "");
      EXPECT_THAT(Texts(decoded.rows), ElementsAre(c.row));
    }
  }
}

TEST(RowDecoderTest, AFaultEndsTheStreamAfterTheRowsBeforeIt) {
  struct Case {
    std::string body;
    std::size_t rows;  // decoded before the fault
    std::string error;
  };
  // The number in an error counts from 1 and includes the value that failed, since it goes up when
  // a value begins: [1][2,] gives one row and an error for value 2. A body that ends inside a
  // value is incomplete JSON, not a syntax error. A number out of range is quoted as the body
  // spells it, even when its text came in several parts.
  const std::vector<Case> cases = {
      {"[1][2,]", 1, "value 2 of the body: syntax error"},
      {"[1] ]", 1, "value 2 of the body: syntax error"},
      {"[1]x", 1, "value 2 of the body: syntax error"},
      {"[1]/*c*/[2]", 1, "value 2 of the body: syntax error"},
      {"[1,2", 0, "value 1 of the body: incomplete JSON"},
      {R"({"a":1})", 0, "value 1 of the body: cannot read a JSON object as a list of values"},
      {R"([1]"text")", 1, "value 2 of the body: cannot read a JSON string as a list of values"},
      {"[1] 25", 1, "value 2 of the body: cannot read a JSON number as a list of values"},
      {"[] true", 1, "value 2 of the body: cannot read a JSON boolean as a list of values"},
      // Not lists, and malformed: however they were split across reads, their syntax fails them.
      {"[1]0.}", 1, "value 2 of the body: syntax error"},
      {"[1]\"ab", 1, "value 2 of the body: incomplete JSON"},
      {"[1e400]", 0, "value 1 of the body: number 1e400 is beyond the range of a double"},
      {"[[-2E+999]]", 0, "value 1 of the body: number -2E+999 is beyond the range of a double"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(c.body + " in pieces of " + std::to_string(piece));
      const Decoded decoded = DecodeAll(c.body, piece);
      EXPECT_EQ(decoded.rows.size(), c.rows);
      EXPECT_EQ(decoded.error, c.error);
    }
  }
}

// Boost.JSON's own conversion is off by one unit in the last place for many of these; the
// decoder must give the correctly rounded double, as the compiler does for a literal, whose
// shortest form is then written.
TEST(RowDecoderTest, NumbersAreTheNearestDouble) {
  struct Case {
    std::string text;
    double want;
  };
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one, 2^53. On
  // the value path 1e-400 is out of range for std::from_chars; as the parser's approximation is
  // not above 1, the builder puts a zero with the sign of the text, hence -0.0 for -1e-400.
  const std::vector<Case> cases = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"0.1", 0.1},
      {"0.30000000000000004", 0.30000000000000004},
      {"0.10000000000000001", 0.1},
      {"1.0000000000000002", 1.0000000000000002},
      {"5e-324", 5e-324},
      {"4.9406564584124654e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},  // just above half the smallest double
      {"2.4703282292062327e-324", 0.0},     // just below it
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"1E21", 1e21},
      {"1e+21", 1e21},
      {"1e-7", 1e-7},
      {"9007199254740992", 9007199254740992.0},
      {"9007199254740993", 9007199254740992.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"778946773737572139008", 778946773737572139008.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"8.988465674311579e307", 8.988465674311579e307},
      {"2.9999999999999996", 2.9999999999999996},
      {"0.000001", 1e-6},
      {"123.456e-2", 1.23456},
      {"1.5e3", 1500.0},
      {"0.00012300e+2", 0.0123},
      {"100e-2", 1.0},
      {"1234567890.12345e-300", 1.23456789012345e-291},
      {"1e300", 1e300},
      {"12e-301", 1.2e-300},
      {"-120000000000000000000000", -1.2e23},
      {"0.000000000000000000000000000000000000000000000000000000000000001", 1e-63},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(c.text + " in pieces of " + std::to_string(piece));
      // The number stands once as an element of the row and once in an inner array, because the
      // builder puts the first straight into the row and the second on its value stack.
      const Decoded decoded = DecodeAll("[" + c.text + ",[" + c.text + "]]", piece);
      ASSERT_EQ(decoded.error, "");
      ASSERT_EQ(decoded.rows.size(), 1u);
      const std::string want = NumberText(c.want);
      EXPECT_THAT(Texts(decoded.rows), ElementsAre(fmt::format("[{0},[{0}]]", want)));
    }
  }
}

// Every double survives its shortest and its 17-digit text, however the body is cut.
TEST(RowDecoderTest, RandomDoublesRoundTrip) {
  // A fixed seed gives the same bits in each run, so a failing row can be met again.
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
  std::vector<double> want;
  std::string body;
  while (want.size() < 4000) {
    // Random bits reach all exponents, subnormal numbers included, while the other half are
    // numbers of everyday size. NaN and infinity have no JSON form and are skipped; the count
    // stays as it was, so the next draw is of the same kind.
    const double d = want.size() % 2 == 0 ? std::bit_cast<double>(rng()) : ordinary(rng);
    if (!std::isfinite(d)) continue;
    // Enough for the longest form, such as -2.2250738585072014e-308 with its 24 characters.
    // std::to_chars writes no terminating zero, so the strings below end at the returned pointer.
    char shortest[32];
    char full[32];
    char fixed[32];
    const auto s = std::to_chars(shortest, shortest + sizeof shortest, d);
    const auto f = std::to_chars(full, full + sizeof full, d, std::chars_format::general, 17);
    const auto x = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::scientific, 6);
    body += "[" + std::string(shortest, s.ptr) + "," + std::string(full, f.ptr) + "," +
            std::string(fixed, x.ptr) + "]\n";
    want.push_back(d);
  }
  // Rows differ in length, so reads of 13 bytes cut them at ever different places.
  for (std::size_t piece : {std::size_t{0}, std::size_t{13}}) {
    const Decoded decoded = DecodeAll(body, piece);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Row& row = decoded.rows[i];
      ASSERT_EQ(row.size(), 3U);
      EXPECT_EQ(row[0], NumberText(want[i])) << "row " << i;
      EXPECT_EQ(row[1], NumberText(want[i])) << "row " << i;
      // Six digits after the point: the double nearest to them.
      char fixed[32];
      // Seven significant digits do not identify the original double, so the expected value is
      // read back from the same text instead of being want[i].
      const auto x =
          std::to_chars(fixed, fixed + sizeof fixed, want[i], std::chars_format::scientific, 6);
      double rounded = 0;
      std::from_chars(fixed, x.ptr, rounded);
      EXPECT_EQ(row[2], NumberText(rounded)) << "row " << i;
    }
  }
}

// Bytes that are not UTF-8 are written as U+FFFD, in texts and in keys alike.
TEST(RowDecoderTest, TextsKeepBytesThatAreNotUtf8) {
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    // The literal is split after \xfe because the b that follows would otherwise be read as one
    // more hex digit. The cut sequence \xe2\x80 gives two replacements, one for each byte, whereas
    // \xe2\x80\xa8 is a valid U+2028 and is written as an escape, like the escaped U+2029 after
    // it.
    const Decoded decoded = DecodeAll(
        "[\"a\xff\xfe"
        "b\",{\"k\xe9\":\"\xc3\"},\"\xe2\x80\",\"\xe2\x80\xa8\\u2029\"]",
        piece);
    ASSERT_EQ(decoded.error, "");
    EXPECT_THAT(
        Texts(decoded.rows),
        ElementsAre(R"(["a\ufffd\ufffdb",{"k\ufffd":"\ufffd"},"\ufffd\ufffd","\u2028\u2029"])"));
  }
}

TEST(RowDecoderTest, LimitsOfOneValue) {
  struct Case {
    std::string body;
    RowLimits limits;
    std::size_t rows;
    std::string error;
  };
  // Exactly the default depth of 1000, the row's own array included; one more bracket around it is
  // refused.
  const std::string deepest = std::string(1000, '[') + std::string(1000, ']');
  // A value too long is refused for its size, with a status of its own.
  const auto too_long = [](int value) {
    return "[payload too large] - Payload too large: a row of the stream takes more than 8 bytes, "
           "error: value " +
           std::to_string(value) + " of the body: longer than 8 bytes";
  };
  // [1,22,3] takes exactly 8 bytes and passes, [1,2,3,4] takes 9 and fails. The count starts at
  // the value's first byte, so the leading spaces cost nothing. [{"a":[{}]}] opens four
  // containers: array, object, array, object.
  const std::vector<Case> cases = {
      {"[[[1]]]", {.max_depth = 3}, 1, ""},
      {"[[[[1]]]]", {.max_depth = 3}, 0, "value 1 of the body: nested deeper than 3 levels"},
      {R"([{"a":[{}]}])", {.max_depth = 3}, 0, "value 1 of the body: nested deeper than 3 levels"},
      {deepest, {}, 1, ""},
      {"[" + deepest + "]", {}, 0, "value 1 of the body: nested deeper than 1000 levels"},
      {"[1,22,3]", {.max_value_bytes = 8}, 1, ""},
      {"        [1,22,3]   [1]", {.max_value_bytes = 8}, 2, ""},  // white space is not counted
      {"[1,2,3,4]", {.max_value_bytes = 8}, 0, too_long(1)},
      {"[1][1,2,3,4,5]", {.max_value_bytes = 8}, 1, too_long(2)},
      {R"(["abcdefghijklmnopqrstuvwxyz"])", {.max_value_bytes = 8}, 0, too_long(1)},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : kPieces) {
      // The deepest bodies run to some 2000 brackets, so the trace shows their start alone.
      SCOPED_TRACE(c.body.substr(0, 40) + " in pieces of " + std::to_string(piece));
      const Decoded decoded = DecodeAll(c.body, piece, c.limits);
      EXPECT_EQ(decoded.rows.size(), c.rows);
      EXPECT_EQ(decoded.error, c.error);
    }
  }
}

TEST(RowDecoderTest, ABodyThatCannotBeReadOrARequestThatEnded) {
  testing::Body source("[1][2][3]");
  source.failure = base::Error::New("connection reset by peer");
  // Offset 5 falls within the second value, after its [2: the first row is complete without the
  // bytes beyond it, the second is not.
  source.fail_at = 5;
  RowDecoder decoder(source);
  Row row;
  ASSERT_EQ(decoder.NextRow(base::Context::Background(), row), true);
  EXPECT_THAT(Texts({row}), ElementsAre("[1]"));
  auto failed = decoder.NextRow(base::Context::Background(), row);
  ASSERT_FALSE(failed);
  // The reader's own error stays in the text behind the decoder's prefix, without a value number,
  // as the body failed and not its JSON.
  EXPECT_EQ(failed.error().Text(), "read request body: connection reset by peer");

  testing::Body unread("[1]");
  RowDecoder ended(unread);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto stopped = ended.NextRow(ctx, row);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(base::kCanceled));
  // The context is looked at before the read, so a request that has ended takes nothing from the
  // body.
  EXPECT_EQ(unread.read, 0u);
}

}  // namespace
}  // namespace api::http::export_api
