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
  char text[kJsonNumberRoom];
  out.append(text, WriteJsonNumber(text, d));
}

char* WriteJsonNumber(char* out, double d) {
  if (!std::isfinite(d)) return std::copy_n("null", 4, out);
  // An integer below 2^53 is its own shortest spelling (its neighbours are at most 1 away), so
  // it needs no detour through scientific notation. -0 takes the long way for its sign.
  if (std::fabs(d) < 0x1p53 && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    return std::to_chars(out, out + kJsonNumberRoom, static_cast<std::int64_t>(d)).ptr;
  }
  if (d == 0) return std::copy_n("-0", 2, out);
  // The shortest digits that read back to `d`, with their decimal exponent: "d.ddde-07".
  char buffer[kJsonNumberRoom];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(buffer), end, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const bool negative = buffer[0] == '-';
  char digits[20];  // at most 17 significant digits
  std::size_t count = 0;
  for (const char* c = buffer + (negative ? 1 : 0); c != e; ++c) {
    if (*c != '.') digits[count++] = *c;
  }
  return WriteJsonNumberDigits(out, negative, std::string_view(digits, count), exponent);
}

char* WriteJsonNumberDigits(char* out, bool negative, std::string_view digits, int exponent) {
  if (negative) *out++ = '-';
  if (exponent < -6 || exponent >= 21) {
    *out++ = digits[0];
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
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy(digits.begin(), digits.end(), out);
  }
  const auto point = static_cast<std::size_t>(exponent) + 1;  // digits before the point
  if (point >= digits.size()) {
    out = std::copy(digits.begin(), digits.end(), out);
    return std::fill_n(out, point - digits.size(), '0');
  }
  out = std::copy_n(digits.begin(), point, out);
  *out++ = '.';
  return std::copy(digits.begin() + static_cast<std::ptrdiff_t>(point), digits.end(), out);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Doubles keep 15 significant decimal digits: a number of at most that many, well inside the
// normal doubles, reads as the double whose shortest form is those very digits.
constexpr std::size_t kExactDigits = 15;
constexpr int kExactExponent = 300;
// Integers up to 2^53 are doubles of their own, a whole number apart: their own text is their
// shortest form.
constexpr std::string_view kLargestExactInteger = "9007199254740992";

}  // namespace

char* WriteJsonNumberOfText(char* out, std::string_view text) {
  const bool negative = text.front() == '-';
  std::size_t i = negative ? 1 : 0;
  const std::size_t whole = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const std::size_t whole_digits = i - whole;
  std::size_t fraction = i;
  if (i < text.size() && text[i] == '.') {
    fraction = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  const std::size_t fraction_digits = i - fraction;
  if (i == text.size() && fraction_digits == 0 &&
      (whole_digits < kLargestExactInteger.size() ||
       (whole_digits == kLargestExactInteger.size() &&
        text.substr(whole, whole_digits) <= kLargestExactInteger))) {
    return std::copy(text.begin(), text.end(), out);
  }
  int exponent = 0;
  bool exact = true;
  if (i < text.size()) {
    const std::size_t at = i + (text[i + 1] == '+' ? 2 : 1);
    exact =
        std::from_chars(text.data() + at, text.data() + text.size(), exponent).ec == std::errc() &&
        std::abs(exponent) <= kExactExponent;
  }
  // The digits of both parts as one string, the point after the whole part's; the significant
  // ones run from the first that is not zero to the last that is not zero.
  const std::size_t total = whole_digits + fraction_digits;
  const auto digit = [&](std::size_t j) {
    return j < whole_digits ? text[whole + j] : text[fraction + j - whole_digits];
  };
  std::size_t first = 0;
  while (first < total && digit(first) == '0') ++first;
  if (exact && first < total) {
    std::size_t last = total - 1;
    while (digit(last) == '0') --last;
    // The first significant digit stands at this power of ten.
    const int power = static_cast<int>(whole_digits) - 1 - static_cast<int>(first) + exponent;
    if (last - first < kExactDigits && std::abs(power) <= kExactExponent) {
      char digits[kExactDigits];
      for (std::size_t j = first; j <= last; ++j) digits[j - first] = digit(j);
      return WriteJsonNumberDigits(out, negative, std::string_view(digits, last - first + 1),
                                   power);
    }
  }
  // Zero keeps its sign, and longer numbers their rounding, through the double.
  double d = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), d).ec != std::errc()) return nullptr;
  return WriteJsonNumber(out, d);
}

void JsonWriter::Separate() {
  if (need_comma_) out_ += ',';
}

void JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
}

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

void AppendJsonObject(std::string& out, const boost::json::object& object) {
  // Small objects, the usual kind, sort their members on the stack: this runs for every nested
  // object of every exported row.
  constexpr std::size_t kOnStack = 16;
  std::array<const boost::json::key_value_pair*, kOnStack> small;
  std::vector<const boost::json::key_value_pair*> large;
  const boost::json::key_value_pair** members = small.data();
  if (object.size() > kOnStack) {
    large.resize(object.size());
    members = large.data();
  }
  std::size_t count = 0;
  for (const auto& member : object) members[count++] = &member;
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
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out += json[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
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
