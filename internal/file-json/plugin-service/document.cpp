#include "internal/file-json/plugin-service/document.h"

#include <fmt/format.h>

#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/document_check.h"
#include "internal/file-json/plugin-service/json_text.h"

namespace internal::file_json::plugin_service {
namespace {

// Items are checked in windows of about this size, so that the parser's index covers a window,
// not the document.
constexpr std::size_t kWindowBytes = 128 * 1024;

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
// count, the first item that is neither an object nor null, if any (its index in the window and
// its first byte), to be reported once the window's text has been checked, and the window's
// ordinal among the windows checked.
struct FoundWindow {
  static constexpr std::size_t kAllRows = static_cast<std::size_t>(-1);

  std::size_t open;
  std::size_t close;
  std::size_t count;
  std::size_t not_a_row;
  char not_a_row_first;
  std::size_t ordinal;

  // A window whose first item follows the separator at `open`, with nothing found yet.
  static FoundWindow StartingAt(std::size_t open) {
    return {.open = open,
            .close = 0,
            .count = 0,
            .not_a_row = kAllRows,
            .not_a_row_first = 0,
            .ordinal = 0};
  }
};
using ItemWindows = std::vector<FoundWindow>;

// Finds the items of the list whose '[' is at `open`, cut into windows of about kWindowBytes, each
// handed to `checks` as soon as it is complete. Returns the position after the list's ']'.
base::Result<std::size_t> FindItems(std::string_view text, std::size_t open, ItemWindows& windows,
                                    WindowChecks& checks) {
  std::size_t at = SkipWhitespace(text, open + 1);
  if (at < text.size() && text[at] == ']') return at + 1;
  FoundWindow window = FoundWindow::StartingAt(open);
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
      window.ordinal = checks.Found(window.open, window.close);
      windows.push_back(window);
      window = FoundWindow::StartingAt(delimiter);
    }
    if (c == ']') return delimiter + 1;
    at = SkipWhitespace(text, delimiter + 1);
  }
}

// Finds the root object's members, and the items of the last "items" list. The windows of every
// "items" list go to `checks`.
base::Error FindMembers(std::string_view text, std::vector<RootMember>& members,
                        ItemWindows& windows, WindowChecks& checks) {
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
              ? FindItems(text, member.value, windows, checks)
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
  // The windows of items are checked while the walk goes on; the members once both are done, so
  // that nothing is written to the text while another thread reads it.
  std::vector<RootMember> members;
  WindowChecks checks(text, repaired);
  if (base::Error err = FindMembers(view, members, windows, checks)) return err;
  SpanChecker checker(text, repaired);
  const std::optional<WindowChecks::Failure> failed_window = checks.Finish(checker);

  // Faults are reported in the order of a check of the members, then of the windows.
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
    // A window of an earlier "items" list, which a later one replaced, is checked as JSON too.
    if (failed_window && failed_window->ordinal <= window.ordinal) return failed_window->err;
    if (window.not_a_row != FoundWindow::kAllRows) {
      return base::Error::New(fmt::format("items[{}]: {}, not a row object",
                                          first_index + window.not_a_row,
                                          KindOf(window.not_a_row_first)));
    }
    first_index += window.count;
  }
  if (failed_window) return failed_window->err;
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
  if (NeedsRepair(err)) {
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
