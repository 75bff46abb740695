#include "internal/file-json/plugin-service/transcoder.h"

#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <forward_list>
#include <utility>

#include "base/json_escape.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/written_text.h"

namespace internal::file_json::plugin_service {
namespace {

// Bytes of a string's text that are written as they stand: not its closing quote, the start of an
// escape, an ASCII byte the service escapes, or a byte that may start a character it escapes. The
// text is checked, so every other byte belongs to well-formed UTF-8.
const std::array<bool, 256> kWrittenAsIs = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    table[c] =
        c < 0x80 ? base::JsonEscapeOfAscii(byte).empty() : !base::JsonMayEscapeLeadByte(byte);
  }
  return table;
}();

char* Put(char* out, std::string_view bytes) { return base::PutJsonPiece(out, bytes); }

char* PutCodePoint(char* out, char32_t code) {
  if (code < 0x80) {
    const std::string_view escape = base::JsonEscapeOfAscii(static_cast<unsigned char>(code));
    if (escape.empty()) {
      *out = static_cast<char>(code);
      return out + 1;
    }
    return Put(out, escape);
  }
  if (const std::string_view escape = base::JsonEscapeOfCode(code); !escape.empty()) {
    return Put(out, escape);
  }
  return base::WriteUtf8(out, code);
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
    const auto here = static_cast<std::size_t>(p - text.data());
    if (*p == '"') {
      *w++ = '"';
      out = w;
      return here + 1;
    }
    char32_t code = static_cast<unsigned char>(*p);
    std::size_t length = 1;
    if (*p == '\\') {
      const base::JsonEscape escape = base::ReadJsonEscape(text, here);
      code = escape.code;
      length = escape.length;
    } else if (code >= 0x80) {
      length = base::DecodeUtf8(text.substr(here), code);
    }
    w = PutCodePoint(w, code);
    p += length;
  }
}

// Numbers are written as the nearest double in its shortest form, from their own digits where
// that is exact. Checked numbers can only be beyond the doubles by underflowing: they stand for
// zero of their sign.
std::size_t PutNumber(std::string_view text, std::size_t at, char*& out) {
  std::size_t end = at;
  char* const written = base::WriteJsonNumberAt(out, text, at, end);
  out = written != nullptr ? written : base::WriteJsonNumber(out, text[at] == '-' ? -0.0 : 0.0);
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

// A member of an object as written: its name with its escapes resolved, and where `"name":value`
// lies in the output, from the object's opening brace.
struct WrittenMember {
  std::string_view name;
  std::size_t begin;
  std::size_t end;
};
// Objects inside items mostly have a few members: no allocation for them.
using WrittenMembers = boost::container::small_vector<WrittenMember, 8>;

// Writes again the members written at `object` up to `end`, in order of their names, the last of
// equal names alone; returns the end.
char* PutInOrder(WrittenMembers& members, char* object, char* end) {
  // A stable sort, so that the last of equal names comes last; an insertion sort for a few
  // members, which allocates nothing.
  const auto by_name = [](const WrittenMember& a, const WrittenMember& b) {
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
  const boost::container::small_vector<char, 1024> written(object, end);
  char* w = object + 1;
  bool first = true;
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m + 1 < members.size() && members[m + 1].name == members[m].name) continue;
    if (!first) *w++ = ',';
    first = false;
    w = Put(w,
            std::string_view(written.data() + members[m].begin, members[m].end - members[m].begin));
  }
  return w;
}

// Members are written as they are passed, in document order, so that their text is walked once.
// Most objects list their names in order already and are done with that; the others are put in
// order of their names afterwards.
std::size_t PutObject(std::string_view text, std::size_t at, char*& out) {
  WrittenMembers members;
  // Names with escapes, resolved. A list, whose strings never move, so views of them stay valid;
  // it allocates nothing until a name has an escape.
  std::forward_list<std::string> decoded;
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
    // sort.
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
  if (!in_order) w = PutInOrder(members, object, w);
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
