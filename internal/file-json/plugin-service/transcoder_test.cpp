#include "internal/file-json/plugin-service/transcoder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <random>

#include "base/json_writer.h"

namespace internal::file_json::plugin_service {
namespace {

std::string Reencoded(std::string_view value) {
  std::string out;
  AppendReencoded(value, out);
  return out;
}

TEST(TranscoderTest, ValuesComeOutInTheServiceEncoding) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      // numbers: the double they stand for, shortest, plain between 1e-6 and 1e21
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-0.0", "-0"},
      {"1E21", "1e+21"},
      {"1e-7", "1e-7"},
      {"1.0", "1"},
      {"778946773737572139008", "778946773737572100000"},
      {"18446744073709551617", "18446744073709552000"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"123456789012345678", "123456789012345680"},
      {"-999999999999999", "-999999999999999"},
      {"9007199254740993", "9007199254740992"},
      {"-0", "-0"},
      {"12e1", "120"},
      // strings: escapes resolved, then the service's own
      {R"("a\/b\u0041\n<&>")", R"("a/bA\n\u003c\u0026\u003e")"},
      {R"("\ud83d\ude00 é")", "\"\xF0\x9F\x98\x80 \xC3\xA9\""},
      {"\"sep\xE2\x80\xA8\"", R"("sep\u2028")"},
      {"\"\xE2\x80\xA9 \xE2\x80\xA6 \xE2\x9C\x93\"", "\"\\u2029 \xE2\x80\xA6 \xE2\x9C\x93\""},
      {R"("\ud800x\udc00\ud83d")", "\"\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {R"("\u001f\"")", R"("\u001f\"")"},
      // containers
      {R"( { "b" : 1 , "a" : [ true , false , null , { "z":1,"y":2 } ] } )",
       R"({"a":[true,false,null,{"y":2,"z":1}],"b":1})"},
      {R"({"k":1,"k":2,"\u006b":3})", R"({"k":3})"},
      {R"({"10":1,"2":2,"1":3})", R"({"1":3,"10":1,"2":2})"},
      {R"({"\u0062":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"\u0064":1,"\u0063":2,"\u0062":3,"\u0061":4,"\u0065":5,"\u0063":6})",
       R"({"a":4,"b":3,"c":6,"d":1,"e":5})"},
      {R"({"a":1,"b":{"d":2,"c":3},"b\"":4})", R"({"a":1,"b":{"c":3,"d":2},"b\"":4})"},
      // more members than are sorted in place
      {R"({"r":1,"q":2,"p":3,"o":4,"n":5,"m":6,"l":7,"k":8,"j":9,"i":10,"h":11,"g":12,"f":13,)"
       R"("e":14,"d":15,"c":16,"b":17,"a":18,"a":19})",
       R"({"a":19,"b":17,"c":16,"d":15,"e":14,"f":13,"g":12,"h":11,"i":10,"j":9,"k":8,"l":7,)"
       R"("m":6,"n":5,"o":4,"p":3,"q":2,"r":1})"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reencoded(c.in), c.out) << c.in;
}

TEST(TranscoderTest, RandomDoublesInEverySpellingComeBackAsTheirShortestForm) {
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 4000; ++i) {
    const std::uint64_t raw = bits(random);
    double value = 0;
    std::memcpy(&value, &raw, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string want;
    base::AppendJsonNumber(want, value);
    char buffer[64];
    for (auto format : {std::chars_format::general, std::chars_format::scientific}) {
      const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value, format);
      EXPECT_EQ(Reencoded(std::string_view(buffer, shortest.ptr)), want);
      const auto precise = std::to_chars(buffer, buffer + sizeof buffer, value, format, 17);
      std::string text(buffer, precise.ptr);
      for (char& c : text) c = c == 'e' ? 'E' : c;  // exponents in capitals read the same
      EXPECT_EQ(Reencoded(text), want) << text;
    }
  }
}

// Numbers of up to 15 significant digits are written from their digits, without converting them:
// whatever their spelling, they must come out as the double they read as.
TEST(TranscoderTest, ShortDecimalsInEverySpellingComeBackAsTheDoubleTheyReadAs) {
  std::mt19937_64 random(7);
  const auto reference = [](const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) value = text[0] == '-' ? -0.0 : 0.0;
    std::string out;
    base::AppendJsonNumber(out, value);
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string digits(1 + random() % 17, '0');
    for (char& d : digits) d = static_cast<char>('0' + random() % 10);
    if (random() % 4 == 0) digits.append(random() % 6, '0');  // trailing zeros
    const std::string sign = random() % 2 == 0 ? "" : "-";
    const long exponent = static_cast<long>(random() % 660) - 330;
    const std::size_t point = random() % (digits.size() + 1);
    // Digits with a point somewhere among them (or leading zeros before them) and an exponent
    // that puts the value where `exponent` says, or no exponent at all when that is near.
    std::string mantissa =
        point == 0 ? "0." + digits : digits.substr(0, point) + "." + digits.substr(point);
    if (mantissa.back() == '.') mantissa.pop_back();
    if (mantissa.size() > 1 && mantissa[0] == '0' && mantissa[1] != '.') continue;  // not JSON
    const long shift = exponent - static_cast<long>(point == 0 ? 0 : point - 1);
    std::string text = sign + mantissa;
    if (shift != 0 || random() % 2 == 0) {
      text += random() % 2 == 0 ? "e" : "E";
      text += shift < 0 ? "-" : (random() % 2 == 0 ? "+" : "");
      text += std::to_string(std::labs(shift));
    }
    EXPECT_EQ(Reencoded(text), reference(text)) << text;
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service
