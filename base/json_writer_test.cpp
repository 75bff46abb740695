/*
 * Pins the exact text that the JSON writer gives. Doubles, strings and whole documents are written
 * and compared with literal output. Numbers that start as text are checked against the route
 * through a double, so the two ways of writing a number cannot drift apart. The helpers append to
 * an empty string, so a comparison sees everything a call wrote and nothing else.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace {

std::string NumberText(double d) {
  std::string out;
  AppendJsonNumber(out, d);
  return out;
}

std::string StringText(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

TEST(JsonWriterTest, NumbersInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases sit on both sides of each change of form: 1e20 is still spelled out while 1e21 takes
  // an exponent, and 1e-6 is plain while 1e-7 is not. Comparing text rather than values also tells
  // -0 from 0, which are equal as doubles.
  const Case cases[] = {
      {2.5, "2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {-1e-7, "-1e-7"},
      {123456789.125, "123456789.125"},
      {7.789467737375721e20, "778946773737572100000"},  // the shortest digits, then zeros
      {18446744073709551616.0, "18446744073709552000"},
      {0.000123, "0.000123"},
      {-123, "-123"},
      {9007199254740991.0, "9007199254740991"},    // 2^53 - 1: the last of the integer path
      {-4503599627370497.0, "-4503599627370497"},  // a 16-digit odd integer keeps every digit
      {9007199254740992.0, "9007199254740992"},    // 2^53 and beyond: the shortest digits
      {9007199254740994.0, "9007199254740994"},
      {123456789012345680.0, "123456789012345680"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.text) << c.text;
  }
}

// A number's text is written as the double nearest to it: from its own digits where they are
// few, through the double otherwise; both ways must give what AppendJsonNumber gives that double.
TEST(JsonWriterTest, NumbersFromTheirText) {
  // Written alone, and where it stands inside a longer text, which must read the same and end
  // where the number ends.
  const auto written = [](std::string_view text) -> std::optional<std::string> {
    char out[kJsonNumberRoom];
    const char* end = WriteJsonNumberOfText(out, text);
    // The number starts at offset 1 and is followed by a comma and another digit, so reading too
    // far would show. For "-12" the longer text is "[-12,1]" and `after` must be 4.
    const std::string inside = "[" + std::string(text) + ",1]";
    char out_inside[kJsonNumberRoom];
    std::size_t after = 0;
    const char* end_inside = WriteJsonNumberAt(out_inside, inside, 1, after);
    // Checked before the null return below, so the end of the number must be reported even for a
    // text that gives no output, such as "1e400".
    EXPECT_EQ(after, 1 + text.size()) << text;
    EXPECT_EQ(end == nullptr, end_inside == nullptr) << text;
    if (end == nullptr) return std::nullopt;
    EXPECT_EQ(std::string_view(out_inside, end_inside), std::string_view(out, end)) << text;
    return std::string(static_cast<const char*>(out), end);
  };
  // The reference result. The error of from_chars is ignored and would leave `d` at 0, so this
  // serves only texts within the range of a double; those outside are compared with nullopt at the
  // end of the test.
  const auto nearest = [](std::string_view text) {
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return NumberText(d);
  };
  // Separated by spaces.
  std::istringstream texts(
      "0 -0 0.0 -0.0 0e5 7 -12 100 1e2 1E+2 100e-2 0.1 1.5e3 123456789012345 1234567890123456 "
      "9007199254740992 9007199254740993 -9007199254740993 12345678901234567890 0.00012300e+2 "
      "1.000000000000001 1.0000000000000001 123456789012345e-320 1e-300 1e-301 9.99e300 1e301 "
      "5e-324 2.4703282292062328e-324 1.7976931348623157e308 0.30000000000000004 -2.872227E+12 "
      "96743760000.00 1e21 1e20 1e-7 0.000001 -1e-6 120000000000000000000000 "
      "0.000000000000000000000000000000000000000001 1000000000000000000000000000000e-30");
  // Several of these need correct rounding: 9007199254740993 lies halfway between two doubles and
  // goes to the even one, 9007199254740992.
  for (std::string text; texts >> text;) {
    EXPECT_EQ(written(text), nearest(text)) << text;
  }
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937_64 rng(20260105);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than a random value spread the samples over all exponents, subnormal ones
    // included; infinities and NaNs also come up and are skipped.
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    char text[64];
    // From 1 to 17 significant digits; to_chars counts only those after the point, hence `digits -
    // 1`. With few digits the text may no longer name `d`, so the expected value is computed from
    // the text.
    const int digits = 1 + static_cast<int>(rng() % 17);
    const auto end =
        std::to_chars(text, text + sizeof text, d, std::chars_format::scientific, digits - 1);
    const std::string_view spelled(text, static_cast<std::size_t>(end.ptr - text));
    EXPECT_EQ(written(spelled), nearest(spelled)) << spelled;
  }
  // Beyond the doubles either way: nothing.
  for (std::string_view text : {"1e400", "-1e400", "1e-400", "-2.5e-330"}) {
    EXPECT_EQ(written(text), std::nullopt) << text;
  }
}

TEST(JsonWriterTest, PiecesOfAnySize) {
  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t n = 0; n <= source.size(); ++n) {
    // Zeroed afresh for each length, so the check of out[n] shows that the byte just past the
    // piece was left alone. Length 0 must write nothing and return `out` itself.
    char out[64] = {};
    EXPECT_EQ(PutJsonPiece(out, std::string_view(source).substr(0, n)), out + n);
    EXPECT_EQ(std::string_view(out, n), source.substr(0, n));
    EXPECT_EQ(out[n], '\0');
  }
}

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  // The input with a zero byte gives its length, since a plain literal would end at that byte. In
  // ill-formed input the writer moves on by one byte at a time, so the two bytes of a cut-off
  // sequence give two replacements.
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href=x>&</a>", R"("\u003ca href=x\u003e\u0026\u003c/a\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad\xFF", R"("bad\ufffd")"},
      {"\xC3", R"("\ufffd")"},                                // truncated sequence
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // every stray byte replaced
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong form
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringText(c.in), c.out);
  }
}

TEST(JsonWriterTest, PlacesSeparatorsAndSortsDynamicObjects) {
  JsonWriter w;
  w.BeginObject();
  w.Key("list");
  w.BeginArray();
  w.Int(-1);
  w.Uint(18446744073709551615u);
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("dynamic");
  // Keys of a parsed value are ordered as strings at each depth, so "10" comes before "2" and "B"
  // before "z". Keys written by calls keep the order of the calls: "list", "dynamic", "raw".
  w.Value(boost::json::parse(R"({"b":1,"a":{"z":[],"B":"x"},"10":2,"2":3})"));
  w.Key("raw");
  w.Raw("[1]");
  w.EndObject();
  EXPECT_EQ(w.View(), R"({"list":[-1,18446744073709551615,true,null,{}],)"
                      R"("dynamic":{"10":2,"2":3,"a":{"B":"x","z":[]},"b":1},"raw":[1]})");
}

TEST(JsonWriterTest, IndentKeepsEmptyContainersAndStrings) {
  // The string holds a comma, braces, a colon and an escaped quote. None of them may cause a line
  // break or end the string early.
  EXPECT_EQ(IndentJson(R"({"a":{},"b":[1,{"c":"x,{:}\""}],"d":[]})", "    "),
            "{\n"
            "    \"a\": {},\n"
            "    \"b\": [\n"
            "        1,\n"
            "        {\n"
            "            \"c\": \"x,{:}\\\"\"\n"
            "        }\n"
            "    ],\n"
            "    \"d\": []\n"
            "}");
}

}  // namespace
}  // namespace base
