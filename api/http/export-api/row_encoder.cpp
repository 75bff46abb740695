#include "api/http/export-api/row_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/json_escape.h"
#include "base/json_writer.h"
#include "base/utf8.h"

namespace api::http::export_api {
namespace {

// Bytes that go on a string without a closer look: not its closing quote, not the start of an
// escape, not a control character (which JSON does not allow there).
constexpr std::array<bool, 256> kPlainInString = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 256; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// Bytes of a string that the house's escaping writes as they are and that need no closer look
// there either: ASCII it does not escape.
const std::array<bool, 256> kWrittenAsIs = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 0x80; ++c) {
    table[c] = base::JsonEscapeOfAscii(static_cast<unsigned char>(c)).empty();
  }
  return table;
}();

// The longest escape, a surrogate pair.
constexpr std::size_t kLongestEscape = 12;
// Numbers of more text, or of an exponent of more digits, are left to the value path: the parser
// refuses some of them (an exponent beyond an int), which only it can say.
constexpr std::size_t kLongestNumber = 40;
constexpr std::size_t kLongestExponent = 4;
constexpr std::size_t kFirstRoom = 4096;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `a` sorts before `b` byte by byte. Member names are mostly a few bytes long, shorter than
// what a call to compare them costs.
bool NameBefore(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

RowEncoder::RowEncoder(std::size_t max_depth)
    : max_depth_(std::min(max_depth, kMaxEncodedDepth)),
      out_(std::make_unique_for_overwrite<char[]>(kFirstRoom)),
      out_end_(out_.get() + kFirstRoom),
      w_(out_.get()) {}

void RowEncoder::Grow(std::size_t n) {
  const std::size_t written = Written();
  const auto capacity = static_cast<std::size_t>(out_end_ - out_.get());
  const std::size_t grown = std::max(2 * capacity, written + n);
  auto out = std::make_unique_for_overwrite<char[]>(grown);
  std::memcpy(out.get(), out_.get(), written);
  out_ = std::move(out);
  out_end_ = out_.get() + grown;
  w_ = out_.get() + written;
}

void RowEncoder::Put(std::string_view bytes) {
  Room(bytes.size());
  w_ = base::PutJsonPiece(w_, bytes);
}

bool RowEncoder::Short() {
  stop_ = complete_ ? RowEncoding::kDeclined : RowEncoding::kNeedMore;
  return false;
}

bool RowEncoder::Decline() {
  stop_ = RowEncoding::kDeclined;
  return false;
}

bool RowEncoder::SkipSomeSpace() {
  while (p_ != end_ && IsSpace(*p_)) ++p_;
  return p_ != end_ || Short();
}

EncodedRow RowEncoder::Encode(std::string_view text, bool complete,
                              internal::plugin_use_case::Row& row) {
  const EncodedRow encoded = Encode(text, complete);
  if (encoded.outcome == RowEncoding::kEncoded) {
    row.Assign(std::string_view(out_.get(), Written()), ends_);
  }
  return encoded;
}

EncodedRow RowEncoder::Encode(std::string_view text, bool complete) {
  p_ = text.data();
  end_ = text.data() + text.size();
  complete_ = complete;
  w_ = out_.get();
  ends_.clear();
  names_.clear();
  members_.clear();
  if (!Values()) return {.outcome = stop_, .length = 0};
  return {.outcome = RowEncoding::kEncoded, .length = static_cast<std::size_t>(p_ - text.data())};
}

bool RowEncoder::Values() {
  if (p_ == end_) return Short();
  // A row without values.
  if (*p_ == 'n') return Literal("null") && (w_ = out_.get(), true);
  if (*p_ != '[' || max_depth_ == 0) return Decline();
  ++p_;
  if (!SkipSpace()) return false;
  if (*p_ != ']') {
    for (;;) {
      if (!Value(1)) return false;
      ends_.push_back(Written());
      if (!SkipSpace()) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return Decline();
      ++p_;
      if (!SkipSpace()) return false;
    }
  }
  ++p_;
  return true;
}

bool RowEncoder::Value(std::size_t depth) {
  std::string_view bytes;
  switch (*p_) {
    case '"':
      return String(bytes);
    case '[':
      return depth < max_depth_ ? Array(depth + 1) : Decline();
    case '{':
      return depth < max_depth_ ? Object(depth + 1) : Decline();
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    default:
      return Number();
  }
}

bool RowEncoder::Literal(std::string_view word) {
  const auto left = static_cast<std::size_t>(end_ - p_);
  if (left < word.size()) {
    return std::string_view(p_, left) == word.substr(0, left) ? Short() : Decline();
  }
  if (std::string_view(p_, word.size()) != word) return Decline();
  Put(word);
  p_ += word.size();
  return true;
}

bool RowEncoder::Array(std::size_t depth) {
  ++p_;
  Put('[');
  if (!SkipSpace()) return false;
  if (*p_ != ']') {
    for (;;) {
      if (!Value(depth)) return false;
      if (!SkipSpace()) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return Decline();
      Put(',');
      ++p_;
      if (!SkipSpace()) return false;
    }
  }
  ++p_;
  Put(']');
  return true;
}

bool RowEncoder::Object(std::size_t depth) {
  ++p_;
  const std::size_t object = Written();
  Put('{');
  const std::size_t first = members_.size();
  const std::size_t names_mark = names_.size();
  bool in_order = true;
  if (!SkipSpace()) return false;
  if (*p_ != '}') {
    for (;;) {
      if (*p_ != '"') return Decline();
      if (members_.size() > first) Put(',');
      const std::size_t begin = Written();
      std::string_view name;
      if (!String(name)) return false;
      // Of equal names the later one wins, as when the object is read into a map: that takes
      // the sort too.
      if (members_.size() > first && !NameBefore(NameOf(members_.back()), name)) in_order = false;
      const std::size_t name_at = names_.size();
      names_.append(name);
      if (!SkipSpace()) return false;
      if (*p_ != ':') return Decline();
      ++p_;
      Put(':');
      if (!SkipSpace()) return false;
      if (!Value(depth)) return false;
      members_.push_back(
          {.name_at = name_at, .name_size = name.size(), .begin = begin, .end = Written()});
      if (!SkipSpace()) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return Decline();
      ++p_;
      if (!SkipSpace()) return false;
    }
  }
  ++p_;
  if (!in_order) PutInOrder(object, first);
  Put('}');
  members_.resize(first);
  names_.resize(names_mark);
  return true;
}

void RowEncoder::PutInOrder(std::size_t object, std::size_t first) {
  const auto members = members_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto by_name = [this](const Member& a, const Member& b) {
    return NameBefore(NameOf(a), NameOf(b));
  };
  // Stable, so that the last of equal names stays last; an insertion sort for a few members,
  // the usual object, allocates nothing.
  constexpr std::ptrdiff_t kFew = 16;
  if (members_.end() - members <= kFew) {
    for (auto m = members + 1; m < members_.end(); ++m) {
      for (auto k = m; k > members && by_name(*k, *(k - 1)); --k) std::iter_swap(k, k - 1);
    }
  } else {
    std::stable_sort(members, members_.end(), by_name);
  }
  const std::size_t inside = object + 1;
  reordered_.assign(out_.get() + inside, w_);
  w_ = out_.get() + inside;
  bool first_written = true;
  for (auto m = members; m < members_.end(); ++m) {
    if (m + 1 < members_.end() && !NameBefore(NameOf(*m), NameOf(*(m + 1)))) continue;
    if (!first_written) Put(',');
    first_written = false;
    Put(std::string_view(reordered_).substr(m->begin - inside, m->end - m->begin));
  }
}

bool RowEncoder::String(std::string_view& bytes) {
  const char* const begin = p_ + 1;
  const char* q = begin;
  while (q != end_ && kWrittenAsIs[static_cast<unsigned char>(*q)]) ++q;
  if (q == end_) return Short();
  if (*q == '"') {
    // Nothing in it to change: its text goes out as it stands, quotes and all.
    bytes = std::string_view(begin, static_cast<std::size_t>(q - begin));
    Put(std::string_view(p_, static_cast<std::size_t>(q + 1 - p_)));
    p_ = q + 1;
    return true;
  }
  const char* const plain = q;
  while (q != end_ && kPlainInString[static_cast<unsigned char>(*q)]) ++q;
  if (q == end_) return Short();
  if (*q == '"') {
    bytes = std::string_view(begin, static_cast<std::size_t>(q - begin));
    p_ = q + 1;
  } else if (!Unescape(begin, plain, bytes)) {
    return false;
  }
  escaped_.clear();
  base::AppendJsonString(escaped_, bytes);
  Put(escaped_);
  return true;
}

bool RowEncoder::Unescape(const char* begin, const char* at, std::string_view& bytes) {
  unescaped_.assign(begin, at);
  const char* q = at;
  for (;;) {
    while (q != end_ && kPlainInString[static_cast<unsigned char>(*q)]) ++q;
    unescaped_.append(at, q);
    if (q == end_) return Short();
    if (*q == '"') break;
    if (*q != '\\') return Decline();  // a control character
    const auto left = static_cast<std::size_t>(end_ - q);
    const base::JsonEscape escape = base::ReadJsonEscape(std::string_view(q, left), 0);
    if (escape.length == 0) return left < kLongestEscape ? Short() : Decline();
    // A surrogate escape without its pair stands for U+FFFD, as for the platform's decoder; near
    // the end of the text it may yet be the first half of a pair.
    if (escape.lone_surrogate && left < kLongestEscape && !complete_) return Short();
    char utf8[4];
    unescaped_.append(utf8, base::WriteUtf8(utf8, escape.code));
    q += escape.length;
    at = q;
  }
  bytes = unescaped_;
  p_ = q + 1;
  return true;
}

bool RowEncoder::Number() {
  const char* const begin = p_;
  const char* q = p_;
  if (*q == '-') ++q;
  if (q == end_) return Short();
  if (*q == '0') {
    ++q;
  } else if (IsDigit(*q)) {
    while (q != end_ && IsDigit(*q)) ++q;
  } else {
    return Decline();
  }
  if (q != end_ && *q == '.') {
    ++q;
    if (q == end_) return Short();
    if (!IsDigit(*q)) return Decline();
    while (q != end_ && IsDigit(*q)) ++q;
  }
  if (q != end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q != end_ && (*q == '+' || *q == '-')) ++q;
    const char* const exponent = q;
    while (q != end_ && IsDigit(*q)) ++q;
    if (q == end_) return Short();
    if (q == exponent || static_cast<std::size_t>(q - exponent) > kLongestExponent) {
      return Decline();
    }
  }
  // The number may go on in the text to come.
  if (q == end_) return Short();
  const auto length = static_cast<std::size_t>(q - begin);
  if (length > kLongestNumber) return Decline();
  Room(base::kJsonNumberRoom);
  char* const written = base::WriteJsonNumberOfText(w_, std::string_view(begin, length));
  // Beyond the range of doubles either way: the value path knows what to make of it.
  if (written == nullptr) return Decline();
  w_ = written;
  p_ = q;
  return true;
}

}  // namespace api::http::export_api
