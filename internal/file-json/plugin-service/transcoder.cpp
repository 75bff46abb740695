#include "internal/file-json/plugin-service/transcoder.h"

#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <charconv>
#include <forward_list>
#include <utility>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/written_text.h"

namespace internal::file_json::plugin_service {
namespace {

// Bytes of a string's text that are written as they stand: not its closing quote, the start of an
// escape, an ASCII byte the service escapes, or 0xE2, which may start U+2028 or U+2029. The text
// is checked, so every other byte belongs to well-formed UTF-8.
const std::array<bool, 256> kWrittenAsIs = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] =
        c < 0x80 ? base::JsonEscapeOfAscii(static_cast<unsigned char>(c)).empty() : c != 0xE2;
  }
  return table;
}();

char* Put(char* out, std::string_view bytes) { return PutBytes(out, bytes.data(), bytes.size()); }

char* PutCodePoint(char* out, char32_t code) {
  if (code < 0x80) {
    const std::string_view escape = base::JsonEscapeOfAscii(static_cast<unsigned char>(code));
    if (escape.empty()) {
      *out = static_cast<char>(code);
      return out + 1;
    }
    return Put(out, escape);
  }
  if (code == 0x2028 || code == 0x2029) return Put(out, code == 0x2028 ? "\\u2028" : "\\u2029");
  return base::WriteUtf8(out, code);
}

// Writes what the escape at `p` stands for and returns the position after it. A surrogate
// without its pair stands for U+FFFD.
const char* PutEscape(std::string_view text, const char* p, char*& out) {
  const auto at = static_cast<std::size_t>(p - text.data());
  char32_t code = 0;
  switch (p[1]) {
    case 'u': {
      code = static_cast<char32_t>(FourHex(text, at + 2));
      p += 6;
      if (code >= 0xD800 && code <= 0xDBFF) {
        const long low = (p[0] == '\\' && p[1] == 'u') ? FourHex(text, at + 8) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
          p += 6;
        } else {
          code = 0xFFFD;
        }
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        code = 0xFFFD;
      }
      break;
    }
    case 'b':
      code = '\b';
      p += 2;
      break;
    case 'f':
      code = '\f';
      p += 2;
      break;
    case 'n':
      code = '\n';
      p += 2;
      break;
    case 'r':
      code = '\r';
      p += 2;
      break;
    case 't':
      code = '\t';
      p += 2;
      break;
    default:  // \" \\ \/
      code = static_cast<unsigned char>(p[1]);
      p += 2;
  }
  out = PutCodePoint(out, code);
  return p;
}

// One pass over the string's text: runs written as they stand are copied at once.
std::size_t PutString(std::string_view text, std::size_t at, char*& out) {
  const char* p = text.data() + at + 1;
  char* w = out;
  *w++ = '"';
  for (;;) {
    const char* run = p;
    while (kWrittenAsIs[static_cast<unsigned char>(*p)]) ++p;
    w = Put(w, std::string_view(run, static_cast<std::size_t>(p - run)));
    switch (*p) {
      case '"':
        *w++ = '"';
        out = w;
        return static_cast<std::size_t>(p + 1 - text.data());
      case '\\':
        p = PutEscape(text, p, w);
        break;
      case '\xE2':
        if (p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) {
          w = Put(w, p[2] == '\xA8' ? "\\u2028" : "\\u2029");
          p += 3;
        } else {
          *w++ = *p++;
        }
        break;
      default:
        w = Put(w, base::JsonEscapeOfAscii(static_cast<unsigned char>(*p++)));
    }
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the digits that start at `at` end.
std::size_t DigitsEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// Numbers are written from their text where that is exact, and through a double otherwise. The
// text is checked JSON: no leading zeros, digits on both sides of a point.
// - An integer of at most 15 digits is exact as a double and its shortest form is its own text:
//   copied as it stands. So is one of 16 digits up to 2^53, where doubles are still a whole
//   number apart.
// - A number of at most 15 significant digits, well within the normal doubles, reads as the double
//   whose shortest form is those very digits (doubles keep 15 decimal digits): written from them.
std::size_t PutNumber(std::string_view text, std::size_t at, char*& out) {
  const bool negative = text[at] == '-';
  const std::size_t whole_at = at + (negative ? 1 : 0);
  const std::size_t whole_end = DigitsEnd(text, whole_at);
  std::size_t fraction_at = whole_end;
  std::size_t fraction_end = whole_end;
  std::size_t end = whole_end;
  if (end < text.size() && text[end] == '.') {
    fraction_at = end + 1;
    fraction_end = DigitsEnd(text, fraction_at);
    end = fraction_end;
  }
  long written_exponent = 0;
  const bool has_exponent = end < text.size() && (text[end] == 'e' || text[end] == 'E');
  if (has_exponent) {
    std::size_t i = end + 1;
    const bool below = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      written_exponent = std::min(written_exponent * 10 + (text[i] - '0'), 100000L);
    }
    if (below) written_exponent = -written_exponent;
    end = i;
  }
  const std::size_t whole_digits = whole_end - whole_at;
  if (fraction_at == fraction_end && !has_exponent &&
      (whole_digits <= 15 ||
       (whole_digits == 16 && text.substr(whole_at, 16) <= "9007199254740992"))) {
    out = Put(out, text.substr(at, end - at));
    return end;
  }
  // The significant digits run from the first that is not zero (the whole part's first, unless
  // that part is a lone zero) to the last that is not zero, across the point.
  std::size_t first = whole_at;
  long exponent = static_cast<long>(whole_digits) - 1;  // of the first significant digit
  if (text[whole_at] == '0') {
    first = fraction_at;
    while (first < fraction_end && text[first] == '0') ++first;
    exponent = -static_cast<long>(first - fraction_at) - 1;
  }
  std::size_t last = fraction_end;  // just after the last significant digit
  while (last > fraction_at && text[last - 1] == '0') --last;
  if (last == fraction_at) {
    last = whole_end;
    while (last > first && text[last - 1] == '0') --last;
  }
  const bool point_inside = first < whole_end && last > fraction_at;
  const std::size_t significant = last - first - (point_inside ? 1 : 0);
  exponent += written_exponent;
  // Zero keeps its sign the long way.
  if (first < last && significant <= 15 && exponent >= -300 && exponent <= 300) {
    char digits[15];
    std::size_t count = 0;
    for (std::size_t i = first; i < last; ++i) {
      if (text[i] != '.') digits[count++] = text[i];
    }
    out = base::WriteJsonNumberDigits(out, negative, std::string_view(digits, count),
                                      static_cast<int>(exponent));
    return end;
  }
  double value = 0;
  const char* begin = text.data() + at;
  if (std::from_chars(begin, text.data() + end, value).ec == std::errc::result_out_of_range) {
    // Checked numbers can only underflow here: they stand for zero of their sign.
    value = negative ? -0.0 : 0.0;
  }
  out = base::WriteJsonNumber(out, value);
  return end;
}

// Whether `a` sorts before `b` byte by byte. Member names are mostly a few bytes long, shorter than
// what a call to compare them would cost.
bool NameBefore(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

std::size_t PutObject(std::string_view text, std::size_t at, char*& out) {
  struct Member {
    std::string_view name;  // with its escapes resolved
    std::size_t begin;      // of `"name":value` written, from the object's opening brace
    std::size_t end;
  };
  // Objects inside items mostly have a few members: no allocation for them.
  boost::container::small_vector<Member, 8> members;
  // Names with escapes, resolved. A list, whose strings never move, so views of them stay valid;
  // it allocates nothing until a name has an escape.
  std::forward_list<std::string> decoded;
  // Members are written as they are passed, in document order, so that their text is walked once.
  // Most objects list their names in order already and are done with that; the others are put in
  // order of their names afterwards.
  char* const object = out;
  char* w = out;
  *w++ = '{';
  bool in_order = true;
  std::size_t i = SkipWhitespace(text, at + 1);
  while (text[i] != '}') {
    bool escaped = false;
    const std::size_t key_end = CheckedStringEnd(text, i, escaped);
    std::string_view name = text.substr(i + 1, key_end - i - 2);
    if (escaped) {
      (void)DecodeString(text.substr(i, key_end - i), decoded.emplace_front());
      name = decoded.front();
    }
    // Of equal names the later one wins, as when the object is read into a map: that takes the
    // sort below.
    if (!members.empty() && !NameBefore(members.back().name, name)) in_order = false;
    if (!members.empty()) *w++ = ',';
    const auto begin = static_cast<std::size_t>(w - object);
    (void)PutString(text, i, w);  // its escapes resolved and written anew
    *w++ = ':';
    const std::size_t value_at = SkipWhitespace(text, SkipWhitespace(text, key_end) + 1);
    i = SkipWhitespace(text, WriteReencoded(text, value_at, w));
    members.push_back({name, begin, static_cast<std::size_t>(w - object)});
    if (text[i] == ',') i = SkipWhitespace(text, i + 1);
  }
  if (!in_order) {
    // A stable sort, so that the last of equal names comes last; an insertion sort for a few
    // members, which allocates nothing.
    const auto by_name = [](const Member& a, const Member& b) {
      return NameBefore(a.name, b.name);
    };
    if (members.size() <= 16) {
      for (std::size_t m = 1; m < members.size(); ++m) {
        for (std::size_t k = m; k > 0 && by_name(members[k], members[k - 1]); --k) {
          std::swap(members[k], members[k - 1]);
        }
      }
    } else {
      std::stable_sort(members.begin(), members.end(), by_name);
    }
    const boost::container::small_vector<char, 1024> written(object, w);
    w = object + 1;
    bool first = true;
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (m + 1 < members.size() && members[m + 1].name == members[m].name) continue;
      if (!first) *w++ = ',';
      first = false;
      w = Put(w, std::string_view(written.data() + members[m].begin,
                                  members[m].end - members[m].begin));
    }
  }
  *w++ = '}';
  out = w;
  return i + 1;
}

std::size_t PutArray(std::string_view text, std::size_t at, char*& out) {
  char* w = out;
  *w++ = '[';
  std::size_t i = SkipWhitespace(text, at + 1);
  bool first = true;
  while (text[i] != ']') {
    if (!first) *w++ = ',';
    first = false;
    i = SkipWhitespace(text, WriteReencoded(text, i, w));
    if (text[i] == ',') i = SkipWhitespace(text, i + 1);
  }
  *w++ = ']';
  out = w;
  return i + 1;
}

}  // namespace

std::size_t WriteReencoded(std::string_view text, std::size_t at, char*& out) {
  switch (text[at]) {
    case '"':
      return PutString(text, at, out);
    case '{':
      return PutObject(text, at, out);
    case '[':
      return PutArray(text, at, out);
    case 't':
      out = Put(out, "true");
      return at + 4;
    case 'f':
      out = Put(out, "false");
      return at + 5;
    case 'n':
      out = Put(out, "null");
      return at + 4;
    default:
      return PutNumber(text, at, out);
  }
}

void AppendReencoded(std::string_view value, std::string& out) {
  const std::size_t before = out.size();
  out.resize(before + ReencodedRoom(value.size()));
  char* w = out.data() + before;
  (void)WriteReencoded(value, SkipWhitespace(value, 0), w);
  out.resize(static_cast<std::size_t>(w - out.data()));
}

}  // namespace internal::file_json::plugin_service
