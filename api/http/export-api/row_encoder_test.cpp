#include "api/http/export-api/row_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/http/export-api/row_decoder.h"
#include "api/http/export-api/testing/handlers.h"
#include "base/json_writer.h"

namespace api::http::export_api {
namespace {

using internal::plugin_use_case::Row;

// The row at the start of `text` through the value path, its values as base::AppendJsonValue
// writes them; the value after it must be `next`, so that both read the row to the same byte.
Row ValuePath(const std::string& text, const std::string& next) {
  testing::Body body(text);
  RowDecoder decoder(body);
  Values values;
  EXPECT_EQ(decoder.NextValues(base::Context::Background(), values), true) << text;
  Row row;
  for (const boost::json::value& value : values) {
    base::AppendJsonValue(row.Out(), value);
    row.EndValue();
  }
  Row after;
  EXPECT_EQ(decoder.NextRow(base::Context::Background(), after), true) << text;
  EXPECT_EQ(testing::ArrayOf(after), next) << text;
  return row;
}

// Rows of every kind the encoder takes on; what follows a row is not part of it.
const std::vector<std::string> kRows = {
    "[]",
    "null",
    "[null,true,false]",
    " [ 1 , \"a\" ]",
    "[0,-0,-0.0,100,1.5e3,1E21,1e-7,0.1,0.30000000000000004,123456789012345678901234567890]",
    "[9007199254740992,9007199254740993,-9007199254740993,18446744073709551616,5e-324,2.5e-308]",
    "[1.7976931348623157e308,4.9406564584124654e-324,123.456e-2,0.00012300e+2,-2.872227E+12]",
    R"(["plain","<tag> & 'x'","tab\there","q\"b\\s\/","\u00e9\u2028\u2029\ud83d\ude00",""])",
    "[\"na\xc3\xafve \xe2\x80\xa8 \xff\xfe\"]",
    R"([{"z":1,"a":[true,{"y":null,"b":"\u00e9"}],"m":{}},[[]],{}])",
    "[{\"k\":1,\"k\":2,\"b\":3},{\"k\\u0000\":1,\"k\":2},{\"\\u00e9\":1,\"e\":2,\"\xff\":3}]",
    R"([{"a":{"k":"first","k":"last"}},{"b":1,"a":2,"b":3,"a":4}])",
    // Surrogate escapes without their pair stand for U+FFFD.
    R"(["\ud800","a\udc00b","\ud800\ud83d\ude00","\ud800\u0041",{"\udfff":"\ud800"}])",
    "[" + std::string(30, '[') + std::string(30, ']') + "]",
    R"([{"q":1,"p":2,"o":3,"n":4,"m":5,"l":6,"k":7,"j":8,"i":9,"h":10,"g":11,"f":12,"e":13,)"
    R"("d":14,"c":15,"b":16,"a":17,"a":18}])",
};

TEST(RowEncoderTest, WritesWhatTheValuePathWrites) {
  RowEncoder encoder(1000);
  for (const std::string& text : kRows) {
    SCOPED_TRACE(text);
    const std::string body = text.substr(text.find_first_not_of(' ')) + "[7]";
    Row row;
    const EncodedRow encoded = encoder.Encode(body, true, row);
    ASSERT_EQ(encoded.outcome, RowEncoding::kEncoded);
    EXPECT_EQ(body.substr(encoded.length), "[7]");
    EXPECT_EQ(testing::ArrayOf(row), testing::ArrayOf(ValuePath(body, "[7]")));
  }
}

// A row cut anywhere is never taken for a whole one: it waits for the rest.
TEST(RowEncoderTest, ARowCutShortWaitsForMore) {
  RowEncoder encoder(1000);
  for (const std::string& text : kRows) {
    const std::string row_text = text.substr(text.find_first_not_of(' '));
    for (std::size_t length = 0; length < row_text.size(); ++length) {
      SCOPED_TRACE(row_text.substr(0, length));
      Row row;
      EXPECT_EQ(encoder.Encode(std::string_view(row_text).substr(0, length), false, row).outcome,
                RowEncoding::kNeedMore);
    }
  }
}

// What only the value path can say, or says differently, is left to it.
TEST(RowEncoderTest, DeclinesWhatTheValuePathMustRead) {
  const std::vector<std::string> declined = {
      R"({"a":1})", R"("text")", "25", "true", "x", "[1,]", "[1 2]", "[,1]", "[01]", "[1.]", "[.5]",
      "[+1]", "[-]", "[1e]", "[1e+]", "[tru]", "[nulls]", "[\"a\x01\"]", R"(["\x"])", R"(["\u12"])",
      R"([{"a" 1}])", R"([{"a":1,}])", R"([{1:2}])",
      // Beyond the doubles, or near their edges, or spelled too long.
      "[1e400]", "[-1e-400]", "[0e99999]", "[1" + std::string(40, '0') + "]",
      // Deeper than the encoder goes.
      std::string(33, '[') + std::string(33, ']'),
      // Incomplete, with nothing to follow.
      "[1", "[\"a", "nul", "[1,2"};
  RowEncoder encoder(1000);
  for (const std::string& text : declined) {
    SCOPED_TRACE(text);
    Row row;
    EXPECT_EQ(encoder.Encode(text, true, row).outcome, RowEncoding::kDeclined);
  }
  // Its own depth limit is the row's, where that is lower.
  RowEncoder shallow(2);
  Row row;
  EXPECT_EQ(shallow.Encode("[[1]]", true, row).outcome, RowEncoding::kEncoded);
  EXPECT_EQ(shallow.Encode("[[[1]]]", true, row).outcome, RowEncoding::kDeclined);
}

}  // namespace
}  // namespace api::http::export_api
