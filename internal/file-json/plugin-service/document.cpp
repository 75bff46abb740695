#include "internal/file-json/plugin-service/document.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/json_text.h"

namespace internal::file_json::plugin_service {
namespace {

namespace od = simdjson::ondemand;

static_assert(PaddedBuffer::kPadding >= simdjson::SIMDJSON_PADDING);

// Items are checked in windows of about this size, so that the parser's index covers a window,
// not the document.
constexpr std::size_t kWindowBytes = 256 * 1024;

// The parser refused the text of a string (bytes that are not UTF-8, an escaped surrogate without
// its pair) where the platform reads the string with U+FFFD in place: the document is repaired
// and checked again.
const base::Error kRepairable = base::Error::New("strings need repair");

enum class Member { kColumns, kDataTypes, kFieldTypes, kItems, kOther };

Member Classify(std::string_view key) {
  constexpr std::pair<std::string_view, Member> kKnown[] = {{"columns", Member::kColumns},
                                                            {"data_types", Member::kDataTypes},
                                                            {"field_types", Member::kFieldTypes},
                                                            {"items", Member::kItems}};
  for (const auto& [name, member] : kKnown) {
    if (key == name) return member;
  }
  for (const auto& [name, member] : kKnown) {
    if (base::EqualFoldAscii(key, name)) return member;
  }
  return Member::kOther;
}

// The kind of the (checked) value that starts with `first`.
std::string_view KindOf(char first) {
  switch (first) {
    case '{':
      return "an object";
    case '[':
      return "a list";
    case '"':
      return "text";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    default:
      return "a number";
  }
}

// Reads every value below `value`, so that the parser checks all of it.
simdjson::error_code Walk(od::value value) {
  od::json_type type;
  if (auto err = value.type().get(type)) return err;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto err = value.get_object().get(object)) return err;
      for (auto member : object) {
        od::field field;
        std::string_view key;
        if (auto err = std::move(member).get(field)) return err;
        if (auto err = field.unescaped_key().get(key)) return err;
        if (auto err = Walk(field.value())) return err;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      od::array array;
      if (auto err = value.get_array().get(array)) return err;
      for (auto element : array) {
        od::value inner;
        if (auto err = std::move(element).get(inner)) return err;
        if (auto err = Walk(inner)) return err;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::string:
      return value.get_string().error();
    case od::json_type::number:
      return value.get_double().error();
    case od::json_type::boolean:
      return value.get_bool().error();
    case od::json_type::null: {
      bool null = false;
      if (auto err = value.is_null().get(null)) return err;
      return null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// Checks spans of the document as JSON with the parser.
class Checker {
 public:
  // `repaired`: the strings have been repaired already, so a string the parser refuses is a fault.
  Checker(PaddedBuffer& text, bool repaired) : text_(text), repaired_(repaired) {}

  // Checks the elements between the separators at `open` and `close` (written over with
  // brackets meanwhile, so that the span reads as a list).
  base::Error CheckList(std::size_t open, std::size_t close) {
    char* bytes = text_.data();
    const char saved_open = std::exchange(bytes[open], '[');
    const char saved_close = std::exchange(bytes[close], ']');
    const base::Error err = Check(open, close + 1);
    bytes[open] = saved_open;
    bytes[close] = saved_close;
    return err;
  }

 private:
  base::Error Check(std::size_t begin, std::size_t end) {
    const char* start = text_.data() + begin;
    simdjson::dom::element root;
    const auto err = dom_.parse(start, end - begin, false).get(root);
    if (err == simdjson::SUCCESS) return {};
    if (!repaired_ && (err == simdjson::UTF8_ERROR || err == simdjson::STRING_ERROR)) {
      return kRepairable;
    }
    // The tree cannot hold integers beyond 64 bits, which the platform reads as numbers: the
    // element-by-element reader, which can, decides.
    if (err == simdjson::NUMBER_ERROR) return CheckNumbers(begin, end);
    return SyntaxError(simdjson::error_message(err), begin);
  }

  base::Error CheckNumbers(std::size_t begin, std::size_t end) {
    od::document doc;
    od::value value;
    simdjson::error_code err =
        od_.iterate(text_.data() + begin, end - begin, text_.allocated() - begin).get(doc);
    if (!err) err = doc.get_value().get(value);
    if (!err) err = Walk(value);
    if (!err) return {};
    std::size_t at = begin;
    const char* location = nullptr;
    if (doc.current_location().get(location) == simdjson::SUCCESS) at = location - text_.data();
    return SyntaxError(simdjson::error_message(err), at);
  }

  PaddedBuffer& text_;
  const bool repaired_;
  simdjson::dom::parser dom_;
  od::parser od_;
};

// A member of the root object: the colon before its value, where the value starts, and the ','
// or '}' after it.
struct RootMember {
  Member which;
  std::string key;
  std::size_t colon;
  std::size_t value;
  std::size_t delimiter;
};

// A window of items as found: the separator before the first, the one after the last, their
// count, and the first item that is neither an object nor null, if any (its index in the window
// and its first byte), to be reported once the window's text has been checked.
struct FoundWindow {
  static constexpr std::size_t kAllRows = static_cast<std::size_t>(-1);

  std::size_t open;
  std::size_t close;
  std::size_t count;
  std::size_t not_a_row;
  char not_a_row_first;
};
using ItemWindows = std::vector<FoundWindow>;

// Finds the items of the list whose '[' is at `open`, cut into windows of about kWindowBytes.
// Returns the position after the list's ']'.
base::Result<std::size_t> FindItems(std::string_view text, std::size_t open, ItemWindows& windows) {
  std::size_t at = SkipWhitespace(text, open + 1);
  if (at < text.size() && text[at] == ']') return at + 1;
  FoundWindow window{.open = open,
                     .close = 0,
                     .count = 0,
                     .not_a_row = FoundWindow::kAllRows,
                     .not_a_row_first = 0};
  for (;;) {
    if (window.not_a_row == FoundWindow::kAllRows && text[at] != '{' && text[at] != 'n') {
      window.not_a_row = window.count;
      window.not_a_row_first = text[at];
    }
    auto end = ValueEnd(text, at);
    if (!end) return end;
    ++window.count;
    const std::size_t delimiter = SkipWhitespace(text, *end);
    if (delimiter >= text.size()) return base::Fail(SyntaxError("unclosed list", open));
    const char c = text[delimiter];
    if (c != ',' && c != ']') return base::Fail(SyntaxError("expected ',' or ']'", delimiter));
    if (c == ']' || delimiter - window.open >= kWindowBytes) {
      window.close = delimiter;
      windows.push_back(window);
      window = {.open = delimiter,
                .close = 0,
                .count = 0,
                .not_a_row = FoundWindow::kAllRows,
                .not_a_row_first = 0};
    }
    if (c == ']') return delimiter + 1;
    at = SkipWhitespace(text, delimiter + 1);
  }
}

// Finds the root object's members, and the items of the last "items" list.
base::Error FindMembers(std::string_view text, std::vector<RootMember>& members,
                        ItemWindows& windows) {
  std::size_t at = SkipWhitespace(text, 0);
  if (at == text.size()) return SyntaxError("unexpected end of input", at);
  if (text[at] != '{') {
    return base::Error::New(fmt::format("the document is {}, not an object", KindOf(text[at])));
  }
  at = SkipWhitespace(text, at + 1);
  if (at >= text.size() || text[at] != '}') {
    for (;;) {
      if (at >= text.size() || text[at] != '"') return SyntaxError("expected a member name", at);
      auto key_end = StringEnd(text, at);
      if (!key_end) return key_end.error();
      RootMember member{.which = Member::kOther, .key = {}, .colon = 0, .value = 0, .delimiter = 0};
      if (base::Error err = DecodeString(text.substr(at, *key_end - at), member.key)) {
        return SyntaxError(err.Text(), at);
      }
      member.which = Classify(member.key);
      member.colon = SkipWhitespace(text, *key_end);
      if (member.colon >= text.size() || text[member.colon] != ':') {
        return SyntaxError("expected ':'", member.colon);
      }
      member.value = SkipWhitespace(text, member.colon + 1);
      if (member.which == Member::kItems) windows.clear();  // the last "items" counts
      base::Result<std::size_t> value_end =
          member.which == Member::kItems && member.value < text.size() && text[member.value] == '['
              ? FindItems(text, member.value, windows)
              : ValueEnd(text, member.value);
      if (!value_end) return value_end.error();
      member.delimiter = SkipWhitespace(text, *value_end);
      if (member.delimiter >= text.size() ||
          (text[member.delimiter] != ',' && text[member.delimiter] != '}')) {
        return SyntaxError("expected ',' or '}'", member.delimiter);
      }
      at = member.delimiter;
      const bool last = text[at] == '}';
      members.push_back(std::move(member));
      if (last) break;
      at = SkipWhitespace(text, at + 1);
    }
  }
  const std::size_t after = SkipWhitespace(text, at + 1);
  if (after != text.size()) return SyntaxError("unexpected content after the document", after);
  return {};
}

// Decodes a checked list of text (null: empty; a null element: empty text).
base::Error DecodeList(std::string_view text, const RootMember& member,
                       std::vector<std::string>& out) {
  out.clear();
  const char first = text[member.value];
  if (first == 'n') return {};
  if (first != '[') {
    return base::Error::New(fmt::format("{}: {}, not a list of text", member.key, KindOf(first)));
  }
  std::size_t at = SkipWhitespace(text, member.value + 1);
  for (std::size_t index = 0; text[at] != ']'; ++index) {
    const std::size_t end = ValueEnd(text, at).value();
    std::string& item = out.emplace_back();
    if (text[at] == '"') {
      (void)DecodeString(text.substr(at, end - at), item);
    } else if (text[at] != 'n') {
      return base::Error::New(
          fmt::format("{}[{}]: {}, not text", member.key, index, KindOf(text[at])));
    }
    at = SkipWhitespace(text, end);
    if (text[at] == ',') at = SkipWhitespace(text, at + 1);
  }
  return {};
}

base::Error Decode(PaddedBuffer& text, bool repaired, JSONScheme& scheme, ItemWindows& windows) {
  const std::string_view view = text.View();
  const std::size_t first = SkipWhitespace(view, 0);
  if (view.compare(first, 4, "null") == 0 && SkipWhitespace(view, first + 4) == view.size()) {
    return {};  // an empty document
  }
  std::vector<RootMember> members;
  if (base::Error err = FindMembers(view, members, windows)) return err;

  Checker checker(text, repaired);
  for (const RootMember& member : members) {
    const bool items_list = member.which == Member::kItems && view[member.value] == '[';
    if (items_list) continue;  // checked window by window below
    if (base::Error err = checker.CheckList(member.colon, member.delimiter)) return err;
    switch (member.which) {
      case Member::kColumns:
        if (base::Error err = DecodeList(view, member, scheme.Columns)) return err;
        break;
      case Member::kDataTypes:
        if (base::Error err = DecodeList(view, member, scheme.DataTypes)) return err;
        break;
      case Member::kFieldTypes:
        if (base::Error err = DecodeList(view, member, scheme.FieldTypes)) return err;
        break;
      case Member::kItems:
        if (view[member.value] != 'n') {
          return base::Error::New(
              fmt::format("{}: {}, not a list of rows", member.key, KindOf(view[member.value])));
        }
        break;
      case Member::kOther:
        break;
    }
  }
  std::size_t first_index = 0;
  for (const FoundWindow& window : windows) {
    if (base::Error err = checker.CheckList(window.open, window.close)) return err;
    if (window.not_a_row != FoundWindow::kAllRows) {
      return base::Error::New(fmt::format("items[{}]: {}, not a row object",
                                          first_index + window.not_a_row,
                                          KindOf(window.not_a_row_first)));
    }
    first_index += window.count;
  }
  return {};
}

// Bytes that are not UTF-8 inside strings become U+FFFD, and so do escaped surrogates without
// their pair (written "\ufffd" in their place); everything else is copied.
PaddedBuffer RepairStrings(const PaddedBuffer& text) {
  const std::string_view in = text.View();
  PaddedBuffer out;
  out.Space(in.size() + in.size() / 8);
  const auto surrogate = [&in](std::size_t at, unsigned low, unsigned high) {
    if (at + 6 > in.size() || in[at] != '\\' || in[at + 1] != 'u') return false;
    unsigned value = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const char c = base::ToLowerAscii(in[k]);
      const bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'f')) return false;
      value = value * 16 + (digit ? c - '0' : c - 'a' + 10);
    }
    return value >= low && value <= high;
  };
  bool in_string = false;
  bool after_high = false;  // the escape before was a high surrogate
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.Append(in.substr(i++, 1));
      continue;
    }
    if (c == '\\') {
      const bool high = surrogate(i, 0xD800, 0xDBFF);
      const bool low = surrogate(i, 0xDC00, 0xDFFF);
      const bool paired_high = high && surrogate(i + 6, 0xDC00, 0xDFFF);
      const bool lone = (high && !paired_high) || (low && !after_high);
      after_high = paired_high;
      const std::size_t len = std::min<std::size_t>(high || low ? 6 : 2, in.size() - i);
      out.Append(lone ? std::string_view("\\ufffd") : in.substr(i, len));
      i += len;
      continue;
    }
    after_high = false;
    if (c == '"') in_string = false;
    if (static_cast<unsigned char>(c) < 0x80) {
      out.Append(in.substr(i++, 1));
      continue;
    }
    char32_t code = 0;
    const std::size_t len = base::DecodeUtf8(in.substr(i), code);
    out.Append(len == 0 ? std::string_view("\xEF\xBF\xBD") : in.substr(i, len));
    i += len == 0 ? 1 : len;
  }
  return out;
}

}  // namespace

void JSONScheme::ForEachItem(const ItemVisitor& visit) const {
  bool stopped = false;
  for (std::size_t window = 0; window < windows_.size() && !stopped; ++window) {
    ForEachItemIn(window, [&](std::string_view text, std::size_t at) {
      std::optional<std::size_t> end = visit(text, at);
      stopped = !end;
      return end;
    });
  }
}

void JSONScheme::ForEachItemIn(std::size_t window, const ItemVisitor& visit) const {
  const std::string_view text = text_.View();
  const ItemWindow& items = windows_.at(window);
  std::size_t at = items.open + 1;
  for (std::size_t n = 0; n < items.count; ++n) {
    at = SkipWhitespace(text, at);
    const std::optional<std::size_t> end = visit(text, at);
    if (!end) return;
    at = SkipWhitespace(text, *end) + 1;  // past the ',' or ']'
  }
}

base::Result<JSONScheme> DecodeDocument(PaddedBuffer text) {
  JSONScheme scheme;
  ItemWindows windows;
  base::Error err = Decode(text, false, scheme, windows);
  if (err.Is(kRepairable)) {
    text = RepairStrings(text);
    scheme = JSONScheme();
    windows.clear();
    err = Decode(text, true, scheme, windows);
  }
  if (err) return base::Fail(err);
  scheme.text_ = std::move(text);
  for (const FoundWindow& window : windows) {
    scheme.windows_.push_back({window.open, window.close, window.count});
  }
  return scheme;
}

}  // namespace internal::file_json::plugin_service
