#pragma once

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace base {

// The one writer of every JSON text the service emits. It writes compact JSON with the house
// encoding rules:
//  - strings: `"` `\` and control characters escaped (\b \f \n \r \t, else \u00XX); `<` `>` `&`
//    as \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 \u2029; every byte that is not part of
//    valid UTF-8 as \ufffd;
//  - doubles: the shortest text that reads back to the same value, plain notation when
//    1e-6 <= |x| < 1e21, exponent notation otherwise ("1e+21", "1e-7"); NaN and the infinities
//    have no JSON form and are written as null;
//  - dynamic objects (Value) with their keys in ascending byte order.
// Commas and colons are placed automatically; the caller keeps the structure balanced.
class JsonWriter {
 public:
  JsonWriter() = default;
  // Starts with room for `expected` bytes, for a text of known size that should not grow by steps.
  explicit JsonWriter(std::size_t expected) { out_.reserve(expected); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Number(double d);
  void Int(std::int64_t i);
  void Uint(std::uint64_t u);
  void Bool(bool b);
  void Null();
  void Value(const boost::json::value& v);
  void Object(const boost::json::object& o);
  // Appends an already encoded JSON value as it is.
  void Raw(std::string_view json);

  std::string_view View() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();

  std::string out_;
  bool need_comma_ = false;
};

// Appends `s` as a quoted JSON string with the escapes above.
void AppendJsonString(std::string& out, std::string_view s);
// Appends the JSON text of `d` as described above.
void AppendJsonNumber(std::string& out, double d);
// The same written at `out`, which has room for kJsonNumberRoom bytes; returns the end of the text.
inline constexpr std::size_t kJsonNumberRoom = 32;
char* WriteJsonNumber(char* out, double d);
// The same for a finite, nonzero double whose shortest decimal form is `digits` (1 to 17, no
// leading or trailing zeros) with the point after the first digit, times 10^`exponent`: "15" and
// 2 are 150.
char* WriteJsonNumberDigits(char* out, bool negative, std::string_view digits, int exponent);
// The same for the double nearest to the number spelled `text`, which has the JSON form of a
// number (digits on both sides of a point, no leading zeros, an exponent of at most a few
// digits): written from its own digits where they are short enough to be the shortest form
// already, else through the double. Null, with nothing written, when the number is beyond the
// range of doubles either way (too large, or so small that it reads as zero).
char* WriteJsonNumberOfText(char* out, std::string_view text);
// The same for the number that starts at `at` in `text`, which has the JSON form there; `end` is
// set past it, whether or not it was written.
char* WriteJsonNumberAt(char* out, std::string_view text, std::size_t at, std::size_t& end);
// How a JSON string writes the ASCII byte `c`: empty when as itself, else its escape ("\u003c").
std::string_view JsonEscapeOfAscii(unsigned char c);
// How a JSON string writes the character `code`: empty when as itself (its UTF-8), else its escape
// ("\u2028").
std::string_view JsonEscapeOfCode(char32_t code);
// Whether a non-ASCII character whose UTF-8 starts with the byte `lead` may be one that a JSON
// string escapes: for writers that copy runs of text as they stand and look closer only there.
bool JsonMayEscapeLeadByte(unsigned char lead);
// Writes `piece` at `out`, which has room for it, and returns its end. JSON texts are mostly
// written in short pieces (a key, a number, a word): those are copied with a few moves rather than
// a call.
inline char* PutJsonPiece(char* out, std::string_view piece) {
  const char* from = piece.data();
  const std::size_t n = piece.size();
  if (n > 16) {
    std::memcpy(out, from, n);
  } else if (n >= 8) {
    std::memcpy(out, from, 8);
    std::memcpy(out + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, from, 4);
    std::memcpy(out + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
  }
  return out + n;
}
// Appends `v` compactly, objects at every depth with their keys in ascending byte order.
void AppendJsonValue(std::string& out, const boost::json::value& v);
void AppendJsonObject(std::string& out, const boost::json::object& object);

// Re-formats compact JSON with one member or element per line, each level indented by `indent`;
// empty objects and arrays stay "{}" and "[]". `json` must be valid.
std::string IndentJson(std::string_view json, std::string_view indent);

}  // namespace base
