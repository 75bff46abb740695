#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/escape.h"
#include "base/utf8.h"

namespace base {
namespace {

// The non-ASCII characters JSON strings escape, and how.
struct EscapedCode {
  char32_t code;
  std::string_view escape;
};
constexpr EscapedCode kEscapedCodes[] = {{0x2028, "\\u2028"}, {0x2029, "\\u2029"}};

std::string_view EscapeOfCode(char32_t code) {
  for (const EscapedCode& escaped : kEscapedCodes) {
    if (escaped.code == code) return escaped.escape;
  }
  return {};
}

// The escapes of JSON strings; see JsonWriter.
struct JsonStringRules {
  static constexpr AsciiEscapes kAscii = [] {
    AsciiEscapes escapes;
    for (unsigned char c = 0; c < 0x20; ++c) escapes.SetHex(c, "\\u", 4);
    for (unsigned char c : {'<', '>', '&'}) escapes.SetHex(c, "\\u", 4);
    escapes.SetBackslashed("\"\\\b\f\n\r\t");
    return escapes;
  }();
  static bool EscapesCode(char32_t code) { return !EscapeOfCode(code).empty(); }
  static void AppendCode(std::string& out, char32_t code) { out += EscapeOfCode(code); }
  static void AppendInvalid(std::string& out, unsigned char) { out += "\\ufffd"; }
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped<JsonStringRules>(out, s);
  out += '"';
}

std::string_view JsonEscapeOfAscii(unsigned char c) { return JsonStringRules::kAscii.Escape(c); }

std::string_view JsonEscapeOfCode(char32_t code) {
  if (code < 0x80) return JsonEscapeOfAscii(static_cast<unsigned char>(code));
  return EscapeOfCode(code);
}

bool JsonMayEscapeLeadByte(unsigned char lead) {
  for (const EscapedCode& escaped : kEscapedCodes) {
    char bytes[4];
    WriteUtf8(bytes, escaped.code);
    if (static_cast<unsigned char>(bytes[0]) == lead) return true;
  }
  return false;
}

void AppendJsonNumber(std::string& out, double d) {
  // The longest text is 25 characters: a sign, "0.", five zeros and 17 digits. No terminating zero
  // is written, so only the returned end bounds it.
  char text[kJsonNumberRoom];
  out.append(text, WriteJsonNumber(text, d));
}

char* WriteJsonNumber(char* out, double d) {
  if (!std::isfinite(d)) return std::copy_n("null", 4, out);
  // An integer below 2^53 is its own shortest spelling (its neighbours are at most 1 away), so
  // it needs no detour through scientific notation. -0 takes the long way for its sign.
  if (std::fabs(d) < 0x1p53 && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    // Below 2^53 the cast is exact and well inside the range of int64.
    return std::to_chars(out, out + kJsonNumberRoom, static_cast<std::int64_t>(d)).ptr;
  }
  // Only -0 gets here, since +0 took the integer path.
  if (d == 0) return std::copy_n("-0", 2, out);
  // The shortest digits that read back to `d`, with their decimal exponent: "d.ddde-07".
  char buffer[kJsonNumberRoom];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(buffer), end, 'e');
  int exponent = 0;
  // from_chars reads a minus but rejects a plus, so a plus is stepped over: "e+20" is read from
  // the 2, "e-07" from the minus, giving -7.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const bool negative = buffer[0] == '-';
  char digits[20];  // at most 17 significant digits
  std::size_t count = 0;
  // Collects the digits without sign and point: "-1.25e-10" leaves "125" with exponent -10.
  for (const char* c = buffer + (negative ? 1 : 0); c != e; ++c) {
    if (*c != '.') digits[count++] = *c;
  }
  return WriteJsonNumberDigits(out, negative, std::string_view(digits, count), exponent);
}

char* WriteJsonNumberDigits(char* out, bool negative, std::string_view digits, int exponent) {
  if (negative) *out++ = '-';
  // The exponent is that of the first digit, so 1e-6 and 1e20 are still plain while 1e-7 and 1e21
  // are not.
  if (exponent < -6 || exponent >= 21) {
    *out++ = digits[0];
    // A lone digit takes no point: 1e-7, not 1.e-7.
    if (digits.size() > 1) {
      *out++ = '.';
      out = std::copy(digits.begin() + 1, digits.end(), out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    // No leading zeros: 1e-7.
    return std::to_chars(out, out + 4, std::abs(exponent)).ptr;
  }
  // Plain notation from the same digits, so that large integers end in zeros (1e20 has one
  // significant digit, not twenty-one).
  if (exponent < 0) {
    out = std::copy_n("0.", 2, out);
    // The first digit stands at place -exponent after the point, with zeros before it: "123" with
    // exponent -4 gets three, giving 0.000123.
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy(digits.begin(), digits.end(), out);
  }
  const auto point = static_cast<std::size_t>(exponent) + 1;  // digits before the point
  // With no digit left for a fraction, zeros fill up to the point and none is written: "15" with
  // exponent 2 has point 3 and gets one zero.
  if (point >= digits.size()) {
    out = std::copy(digits.begin(), digits.end(), out);
    return std::fill_n(out, point - digits.size(), '0');
  }
  // Here at least one digit follows the point: "123456789125" with exponent 8 splits after nine
  // digits into 123456789.125.
  out = std::copy_n(digits.begin(), point, out);
  *out++ = '.';
  return std::copy(digits.begin() + static_cast<std::ptrdiff_t>(point), digits.end(), out);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t DigitsEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// Doubles keep 15 significant decimal digits: a number of at most that many, well inside the
// normal doubles, reads as the double whose shortest form is those very digits.
constexpr std::size_t kExactDigits = 15;
constexpr long kExactExponent = 300;
// Integers up to 2^53 are doubles of their own, a whole number apart: their own text is their
// shortest form.
constexpr std::string_view kLargestExactInteger = "9007199254740992";

// The parts of the number in the JSON form that starts at `at`, found in one pass.
struct NumberParts {
  bool negative;
  std::size_t whole_at, whole_end;        // the digits before the point
  std::size_t fraction_at, fraction_end;  // after it; empty where there is none
  bool has_exponent;
  long exponent;  // as written, held within 100000 either way
  std::size_t end;
};

NumberParts ReadNumberParts(std::string_view text, std::size_t at) {
  NumberParts number{};
  number.negative = text[at] == '-';
  number.whole_at = at + (number.negative ? 1 : 0);
  number.whole_end = DigitsEnd(text, number.whole_at);
  number.fraction_at = number.fraction_end = number.end = number.whole_end;
  if (number.end < text.size() && text[number.end] == '.') {
    number.fraction_at = number.end + 1;
    number.fraction_end = DigitsEnd(text, number.fraction_at);
    number.end = number.fraction_end;
  }
  number.has_exponent =
      number.end < text.size() && (text[number.end] == 'e' || text[number.end] == 'E');
  if (number.has_exponent) {
    std::size_t i = number.end + 1;
    const bool below = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      number.exponent = std::min(number.exponent * 10 + (text[i] - '0'), 100000L);
    }
    if (below) number.exponent = -number.exponent;
    number.end = i;
  }
  return number;
}

// Writes the number from its significant digits where it has at most kExactDigits of them, well
// within the normal doubles. Null where it has not.
char* WriteExactDigits(char* out, std::string_view text, const NumberParts& number) {
  // The significant digits run from the first that is not zero (the whole part's first, unless
  // that part is a lone zero) to the last that is not zero, across the point.
  std::size_t first = number.whole_at;
  // Of the first significant digit.
  long exponent = static_cast<long>(number.whole_end - number.whole_at) - 1;
  if (text[number.whole_at] == '0') {
    first = number.fraction_at;
    while (first < number.fraction_end && text[first] == '0') ++first;
    exponent = -static_cast<long>(first - number.fraction_at) - 1;
  }
  std::size_t last = number.fraction_end;  // just after the last significant digit
  while (last > number.fraction_at && text[last - 1] == '0') --last;
  if (last == number.fraction_at) {
    last = number.whole_end;
    while (last > first && text[last - 1] == '0') --last;
  }
  const bool point_inside = first < number.whole_end && last > number.fraction_at;
  const std::size_t significant = last - first - (point_inside ? 1 : 0);
  exponent += number.exponent;
  // Zero keeps its sign the long way.
  if (first == last || significant > kExactDigits || exponent < -kExactExponent ||
      exponent > kExactExponent) {
    return nullptr;
  }
  char digits[kExactDigits];
  std::size_t count = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (text[i] != '.') digits[count++] = text[i];
  }
  return WriteJsonNumberDigits(out, number.negative, std::string_view(digits, count),
                               static_cast<int>(exponent));
}

}  // namespace

char* WriteJsonNumberAt(char* out, std::string_view text, std::size_t at, std::size_t& end) {
  const NumberParts number = ReadNumberParts(text, at);
  end = number.end;
  const std::string_view spelled = text.substr(at, number.end - at);
  const std::size_t whole_digits = number.whole_end - number.whole_at;
  if (number.fraction_at == number.fraction_end && !number.has_exponent &&
      (whole_digits < kLargestExactInteger.size() ||
       (whole_digits == kLargestExactInteger.size() &&
        text.substr(number.whole_at, whole_digits) <= kLargestExactInteger))) {
    return PutJsonPiece(out, spelled);
  }
  if (char* written = WriteExactDigits(out, text, number)) return written;
  // Zero keeps its sign, and longer numbers their rounding, through the double.
  double d = 0;
  if (std::from_chars(spelled.data(), spelled.data() + spelled.size(), d).ec != std::errc()) {
    return nullptr;
  }
  return WriteJsonNumber(out, d);
}

char* WriteJsonNumberOfText(char* out, std::string_view text) {
  std::size_t end = 0;
  return WriteJsonNumberAt(out, text, 0, end);
}

void JsonWriter::Separate() {
  if (need_comma_) out_ += ',';
}

void JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
}

// The closed container is itself a value of its parent, so a comma is due after it whatever it
// held. This is why one flag serves every depth without a stack.
void JsonWriter::EndObject() {
  out_ += '}';
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_ += ']';
  need_comma_ = true;
}

// Clearing the flag keeps a comma from slipping in between the colon and the value. Keys stay in
// the order of the calls, and repeated ones are not detected.
void JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_ += ':';
  need_comma_ = false;
}

void JsonWriter::String(std::string_view s) {
  Separate();
  AppendJsonString(out_, s);
  need_comma_ = true;
}

void JsonWriter::Number(double d) {
  Separate();
  AppendJsonNumber(out_, d);
  need_comma_ = true;
}

void JsonWriter::Int(std::int64_t i) {
  Separate();
  // The longest 64-bit integer takes 20 characters, sign included.
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, i).ptr);
  need_comma_ = true;
}

void JsonWriter::Uint(std::uint64_t u) {
  Separate();
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, u).ptr);
  need_comma_ = true;
}

void JsonWriter::Bool(bool b) {
  Separate();
  out_ += b ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::Null() {
  Separate();
  out_ += "null";
  need_comma_ = true;
}

// Nothing checks `json`: it must be exactly one complete value, because the next piece is
// separated from it as from any other.
void JsonWriter::Raw(std::string_view json) {
  Separate();
  out_.append(json);
  need_comma_ = true;
}

void JsonWriter::Value(const boost::json::value& v) {
  Separate();
  AppendJsonValue(out_, v);
  need_comma_ = true;
}

void JsonWriter::Object(const boost::json::object& object) {
  Separate();
  AppendJsonObject(out_, object);
  need_comma_ = true;
}

// Recurses once per level of nesting, so stack use grows with the depth of `v`. Integers keep
// their own kinds and never pass through double, which would round those beyond 2^53.
void AppendJsonValue(std::string& out, const boost::json::value& v) {
  char buffer[24];
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v.get_int64()).ptr);
      break;
    case boost::json::kind::uint64:
      out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v.get_uint64()).ptr);
      break;
    case boost::json::kind::double_:
      AppendJsonNumber(out, v.get_double());
      break;
    case boost::json::kind::string:
      AppendJsonString(out, v.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJsonValue(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object:
      AppendJsonObject(out, v.get_object());
      break;
  }
}

// Sorts pointers to the members, so the object itself is neither copied nor reordered.
void AppendJsonObject(std::string& out, const boost::json::object& object) {
  // Small objects, the usual kind, sort their members on the stack: this runs for every nested
  // object of every exported row.
  constexpr std::size_t kOnStack = 16;
  std::array<const boost::json::key_value_pair*, kOnStack> small;
  std::vector<const boost::json::key_value_pair*> large;
  const boost::json::key_value_pair** members = small.data();
  if (object.size() > kOnStack) {
    // Sized, not just reserved, because the loop below stores by index.
    large.resize(object.size());
    members = large.data();
  }
  std::size_t count = 0;
  for (const auto& member : object) members[count++] = &member;
  // Keys compare as bytes, not as numbers: "10" comes before "2", and "B" before "a".
  std::sort(members, members + count,
            [](const auto* a, const auto* b) { return a->key() < b->key(); });
  out += '{';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, members[i]->key());
    out += ':';
    AppendJsonValue(out, members[i]->value());
  }
  out += '}';
}

// Scans once and looks at most one character ahead, tracking only the depth and whether it is
// inside a string. Brackets, commas and colons within strings are thus copied untouched.
std::string IndentJson(std::string_view json, std::string_view indent) {
  std::string out;
  out.reserve(json.size() * 2);
  int depth = 0;
  bool in_string = false;
  const auto new_line = [&] {
    out += '\n';
    for (int i = 0; i < depth; ++i) out.append(indent);
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty container is copied whole and its closing bracket skipped, so the depth stays
        // as it was. This relies on there being no space between the brackets.
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out += json[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        // The depth drops before the line break so that the bracket lines up with the line that
        // opened it.
        --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace base
