#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/escape.h"

namespace base {
namespace {

// The escapes of JSON strings; see JsonWriter.
struct JsonStringRules {
  static constexpr AsciiEscapes kAscii = [] {
    AsciiEscapes escapes;
    for (unsigned char c = 0; c < 0x20; ++c) escapes.SetHex(c, "\\u", 4);
    for (unsigned char c : {'<', '>', '&'}) escapes.SetHex(c, "\\u", 4);
    escapes.SetBackslashed("\"\\\b\f\n\r\t");
    return escapes;
  }();
  static bool EscapesCode(char32_t code) { return code == 0x2028 || code == 0x2029; }
  static void AppendCode(std::string& out, char32_t code) {
    out += "\\u";
    AppendHex(out, code, 4);
  }
  static void AppendInvalid(std::string& out, unsigned char) { out += "\\ufffd"; }
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped<JsonStringRules>(out, s);
  out += '"';
}

void AppendJsonNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buffer[32];
  const double magnitude = std::fabs(d);
  // An integer below 2^53 is its own shortest spelling (its neighbours are at most 1 away), so
  // it needs no detour through scientific notation. -0 takes the long way for its sign.
  if (magnitude < 0x1p53 && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    out.append(buffer,
               std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(d)).ptr);
    return;
  }
  // The shortest digits that read back to `d`, with their decimal exponent: "d.ddde-07".
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(buffer), end, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const char* mantissa = buffer;
  if (*mantissa == '-') {
    out += '-';
    ++mantissa;
  }
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out.append(mantissa, e);
    out += exponent < 0 ? "e-" : "e+";
    // No leading zeros: 1e-7.
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, std::abs(exponent)).ptr);
    return;
  }
  // Plain notation from the same digits, so that large integers end in zeros (1e20 has one
  // significant digit, not twenty-one).
  char digits_buffer[20];  // at most 17 significant digits
  std::size_t count = 0;
  for (const char* c = mantissa; c != e; ++c) {
    if (*c != '.') digits_buffer[count++] = *c;
  }
  const std::string_view digits(digits_buffer, count);
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(exponent) + 1));
    out += '.';
    out.append(digits.substr(static_cast<std::size_t>(exponent) + 1));
  }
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
