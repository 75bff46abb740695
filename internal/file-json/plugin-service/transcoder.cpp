#include "internal/file-json/plugin-service/transcoder.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/json_writer.h"
#include "internal/file-json/plugin-service/json_text.h"

namespace internal::file_json::plugin_service {
namespace {

std::size_t AppendString(std::string_view text, std::size_t at, std::string& out) {
  const std::size_t end = StringEnd(text, at).value();
  const std::string_view inner = text.substr(at + 1, end - at - 2);
  if (inner.find('\\') == std::string_view::npos) {
    base::AppendJsonString(out, inner);  // nothing to resolve: the text is the content
  } else {
    std::string decoded;
    (void)DecodeString(text.substr(at, end - at), decoded);
    base::AppendJsonString(out, decoded);
  }
  return end;
}

// An integer of at most 15 digits is exact as a double and its shortest form is its own text
// (the text is checked JSON, so it has no leading zeros): copied as it stands.
std::size_t PlainIntegerEnd(std::string_view text, std::size_t at) {
  std::size_t i = at + (text[at] == '-' ? 1 : 0);
  const std::size_t digits_from = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t digits = i - digits_from;
  if (digits == 0 || digits > 15) return 0;
  if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) return 0;
  return i;
}

std::size_t AppendNumber(std::string_view text, std::size_t at, std::string& out) {
  if (const std::size_t end = PlainIntegerEnd(text, at); end != 0) {
    out.append(text.data() + at, end - at);
    return end;
  }
  const char* first = text.data() + at;
  double value = 0;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Checked numbers can only underflow here: they stand for zero of their sign.
    value = *first == '-' ? -0.0 : 0.0;
  }
  base::AppendJsonNumber(out, value);
  return static_cast<std::size_t>(end - text.data());
}

std::size_t AppendObject(std::string_view text, std::size_t at, std::string& out) {
  struct Member {
    std::string_view raw;  // the name between its quotes
    std::string decoded;   // the name with its escapes resolved, when it has any
    bool escaped;
    std::size_t value_begin;  // of the value re-encoded, in `out` from `values`
    std::size_t value_end;

    std::string_view Name() const { return escaped ? std::string_view(decoded) : raw; }
  };
  // Objects inside items mostly have a few members: no allocation for them.
  boost::container::small_vector<Member, 8> members;
  // The values are re-encoded as they are passed, in document order, so that their text is walked
  // once; they are put in order of their names afterwards.
  const std::size_t values = out.size();
  std::size_t i = SkipWhitespace(text, at + 1);
  while (text[i] != '}') {
    const std::size_t key_end = StringEnd(text, i).value();
    Member& member = members.emplace_back(Member{.raw = text.substr(i + 1, key_end - i - 2),
                                                 .decoded = {},
                                                 .escaped = false,
                                                 .value_begin = 0,
                                                 .value_end = 0});
    if (member.raw.find('\\') != std::string_view::npos) {
      member.escaped = true;
      (void)DecodeString(text.substr(i, key_end - i), member.decoded);
    }
    const std::size_t value_at = SkipWhitespace(text, SkipWhitespace(text, key_end) + 1);
    member.value_begin = out.size() - values;
    i = SkipWhitespace(text, AppendReencoded(text, value_at, out));
    member.value_end = out.size() - values;
    if (text[i] == ',') i = SkipWhitespace(text, i + 1);
  }
  // By name; of equal names the later one wins, as when the object is read into a map. A stable
  // insertion sort for a few members, which allocates nothing.
  const auto by_name = [](const Member& a, const Member& b) { return a.Name() < b.Name(); };
  if (members.size() <= 16) {
    for (std::size_t m = 1; m < members.size(); ++m) {
      for (std::size_t k = m; k > 0 && by_name(members[k], members[k - 1]); --k) {
        std::swap(members[k], members[k - 1]);
      }
    }
  } else {
    std::stable_sort(members.begin(), members.end(), by_name);
  }
  const boost::container::small_vector<char, 1024> encoded(out.begin() + values, out.end());
  out.resize(values);
  out += '{';
  bool first = true;
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m + 1 < members.size() && members[m + 1].Name() == members[m].Name()) continue;
    if (!first) out += ',';
    first = false;
    base::AppendJsonString(out, members[m].Name());
    out += ':';
    out.append(encoded.data() + members[m].value_begin,
               members[m].value_end - members[m].value_begin);
  }
  out += '}';
  return i + 1;
}

std::size_t AppendArray(std::string_view text, std::size_t at, std::string& out) {
  out += '[';
  std::size_t i = SkipWhitespace(text, at + 1);
  bool first = true;
  while (text[i] != ']') {
    if (!first) out += ',';
    first = false;
    i = SkipWhitespace(text, AppendReencoded(text, i, out));
    if (text[i] == ',') i = SkipWhitespace(text, i + 1);
  }
  out += ']';
  return i + 1;
}

}  // namespace

std::size_t AppendReencoded(std::string_view text, std::size_t at, std::string& out) {
  switch (text[at]) {
    case '"':
      return AppendString(text, at, out);
    case '{':
      return AppendObject(text, at, out);
    case '[':
      return AppendArray(text, at, out);
    case 't':
      out += "true";
      return at + 4;
    case 'f':
      out += "false";
      return at + 5;
    case 'n':
      out += "null";
      return at + 4;
    default:
      return AppendNumber(text, at, out);
  }
}

void AppendReencoded(std::string_view value, std::string& out) {
  (void)AppendReencoded(value, SkipWhitespace(value, 0), out);
}

}  // namespace internal::file_json::plugin_service
