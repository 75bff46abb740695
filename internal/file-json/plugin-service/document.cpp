#include "internal/file-json/plugin-service/document.h"

#include <fmt/format.h>

#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/arriving_text.h"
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

// Runs `step` on the text arrived so far until its answer is final. `step` returns the position
// of the last byte it had to see (the text's size where it ran out of text): its answer stands once
// that byte has arrived, or once the text is complete. `from` is where the step starts reading.
template <class Step>
base::Error Settle(ArrivingText& text, std::size_t from, Step step) {
  for (;;) {
    const std::string_view view = text.View();
    if (step(view) < view.size() || text.Complete()) return {};
    if (base::Error err = text.WaitForMore(from)) return err;
  }
}

// Finds the items of the list whose '[' is at `open`, cut into windows of about kWindowBytes, each
// handed to `checks` as soon as it is complete. Returns the position after the list's ']'.
base::Result<std::size_t> FindItems(ArrivingText& text, std::size_t open, ItemWindows& windows,
                                    WindowChecks& checks) {
  std::size_t at = 0;
  if (base::Error err = Settle(
          text, open, [&](std::string_view view) { return at = SkipWhitespace(view, open + 1); })) {
    return base::Fail(err);
  }
  if (at < text.View().size() && text.View()[at] == ']') return at + 1;
  FoundWindow window = FoundWindow::StartingAt(open);
  for (;;) {
    base::Result<std::size_t> end;
    std::size_t delimiter = 0;
    if (base::Error err = Settle(text, at, [&](std::string_view view) {
          end = ValueEnd(view, at);
          return delimiter = end ? SkipWhitespace(view, *end) : view.size();
        })) {
      return base::Fail(err);
    }
    if (!end) return end;
    const std::string_view view = text.View();
    if (window.not_a_row == FoundWindow::kAllRows && view[at] != '{' && view[at] != 'n') {
      window.not_a_row = window.count;
      window.not_a_row_first = view[at];
    }
    ++window.count;
    if (delimiter >= view.size()) return base::Fail(SyntaxError("unclosed list", open));
    const char c = view[delimiter];
    if (c != ',' && c != ']') return base::Fail(SyntaxError("expected ',' or ']'", delimiter));
    if (c == ']' || delimiter - window.open >= kWindowBytes) {
      window.close = delimiter;
      window.ordinal = checks.Found(window.open, window.close);
      windows.push_back(window);
      window = FoundWindow::StartingAt(delimiter);
    }
    if (c == ']') return delimiter + 1;
    if (base::Error err = Settle(text, delimiter, [&](std::string_view view) {
          return at = SkipWhitespace(view, delimiter + 1);
        })) {
      return base::Fail(err);
    }
  }
}

// The position after the value that starts at `at` and the whitespace after it, where a ',' or '}'
// should stand; a list of items is walked by FindItems.
base::Result<std::size_t> MemberValueEnd(ArrivingText& text, const RootMember& member,
                                         ItemWindows& windows, WindowChecks& checks) {
  base::Result<std::size_t> end;
  if (member.which == Member::kItems && member.value < text.View().size() &&
      text.View()[member.value] == '[') {
    end = FindItems(text, member.value, windows, checks);
  } else if (base::Error err = Settle(text, member.value, [&](std::string_view view) {
               end = ValueEnd(view, member.value);
               return end ? *end : view.size();
             })) {
    return base::Fail(err);
  }
  if (!end) return end;
  std::size_t delimiter = 0;
  if (base::Error err = Settle(text, *end, [&](std::string_view view) {
        return delimiter = SkipWhitespace(view, *end);
      })) {
    return base::Fail(err);
  }
  return delimiter;
}

// Finds the root object's members, and the items of the last "items" list. The windows of every
// "items" list go to `checks`.
base::Error FindMembers(ArrivingText& text, std::size_t at, std::vector<RootMember>& members,
                        ItemWindows& windows, WindowChecks& checks) {
  if (at == text.View().size()) return SyntaxError("unexpected end of input", at);
  if (text.View()[at] != '{') {
    return base::Error::New(
        fmt::format("the document is {}, not an object", KindOf(text.View()[at])));
  }
  const std::size_t brace = at;
  if (base::Error err = Settle(text, brace, [&](std::string_view view) {
        return at = SkipWhitespace(view, brace + 1);
      })) {
    return err;
  }
  if (at >= text.View().size() || text.View()[at] != '}') {
    for (;;) {
      RootMember member{.which = Member::kOther, .key = {}, .colon = 0, .value = 0, .delimiter = 0};
      base::Result<std::size_t> key_end;
      // From the member's name to the first byte of its value.
      if (base::Error err = Settle(text, at, [&](std::string_view view) {
            if (at >= view.size() || view[at] != '"') return at;
            key_end = StringEnd(view, at);
            if (!key_end) return view.size();
            member.colon = SkipWhitespace(view, *key_end);
            if (member.colon >= view.size() || view[member.colon] != ':') return member.colon;
            return member.value = SkipWhitespace(view, member.colon + 1);
          })) {
        return err;
      }
      std::string_view view = text.View();
      if (at >= view.size() || view[at] != '"') return SyntaxError("expected a member name", at);
      if (!key_end) return key_end.error();
      if (base::Error err = DecodeString(view.substr(at, *key_end - at), member.key)) {
        return SyntaxError(err.Text(), at);
      }
      member.which = Classify(member.key);
      if (member.colon >= view.size() || view[member.colon] != ':') {
        return SyntaxError("expected ':'", member.colon);
      }
      if (member.which == Member::kItems) windows.clear();  // the last "items" counts
      base::Result<std::size_t> delimiter = MemberValueEnd(text, member, windows, checks);
      if (!delimiter) return delimiter.error();
      member.delimiter = *delimiter;
      view = text.View();
      if (member.delimiter >= view.size() ||
          (view[member.delimiter] != ',' && view[member.delimiter] != '}')) {
        return SyntaxError("expected ',' or '}'", member.delimiter);
      }
      const std::size_t comma = member.delimiter;
      const bool last = view[comma] == '}';
      members.push_back(std::move(member));
      at = comma;
      if (last) break;
      if (base::Error err = Settle(text, comma, [&](std::string_view view) {
            return at = SkipWhitespace(view, comma + 1);
          })) {
        return err;
      }
    }
  }
  // Nothing may follow, which only the end of the text can tell.
  std::size_t after = 0;
  if (base::Error err = Settle(
          text, at, [&](std::string_view view) { return after = SkipWhitespace(view, at + 1); })) {
    return err;
  }
  if (after != text.View().size()) {
    return SyntaxError("unexpected content after the document", after);
  }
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

base::Error Decode(ArrivingText& text, bool repaired, JSONScheme& scheme, ItemWindows& windows) {
  std::size_t first = 0;
  if (base::Error err =
          Settle(text, 0, [&](std::string_view view) { return first = SkipWhitespace(view, 0); })) {
    return err;
  }
  if (first < text.View().size() && text.View()[first] == 'n') {
    // Perhaps an empty document, which only its end can tell.
    if (base::Error err = Settle(text, 0, [](std::string_view view) { return view.size(); })) {
      return err;
    }
    const std::string_view view = text.View();
    if (view.compare(first, 4, "null") == 0 && SkipWhitespace(view, first + 4) == view.size()) {
      return {};
    }
  }
  // The windows of items are checked while the walk goes on; the members once both are done, so
  // that nothing is written to the text while another thread reads it.
  std::vector<RootMember> members;
  WindowChecks checks(text.data(), text.readable(), repaired);
  // Windows are checked on copies by this thread too, while the walk waits for bytes and once it
  // is done.
  SpanChecker window_checker(text.data(), text.readable(), repaired);
  {
    text.WhileWaiting([&] { return checks.HelpOnce(window_checker); });
    // However the walk ends, the text keeps no work that refers to this frame.
    const struct Unset {
      ArrivingText& text;
      ~Unset() { text.WhileWaiting(nullptr); }
    } unset{text};
    if (base::Error err = FindMembers(text, first, members, windows, checks)) return err;
  }
  const std::string_view view = text.View();
  const std::optional<WindowChecks::Failure> failed_window = checks.Finish(window_checker);
  SpanChecker checker(text.data(), text.readable(), repaired);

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

base::Result<JSONScheme> DecodeArriving(ArrivingText& text, bool repaired) {
  JSONScheme scheme;
  ItemWindows windows;
  if (base::Error err = Decode(text, repaired, scheme, windows)) return base::Fail(err);
  for (const FoundWindow& window : windows) {
    scheme.windows_.push_back({window.open, window.close, window.count});
  }
  return scheme;
}

base::Result<JSONScheme> DecodeDocument(PaddedBuffer text) {
  base::Result<JSONScheme> scheme;
  {
    ArrivingText whole(text.data(), text.size(), text.allocated());
    scheme = DecodeArriving(whole, false);
  }
  if (!scheme && NeedsRepair(scheme.error())) {
    text = RepairStrings(text);
    ArrivingText whole(text.data(), text.size(), text.allocated());
    scheme = DecodeArriving(whole, true);
  }
  if (scheme) scheme->text_ = std::move(text);
  return scheme;
}

}  // namespace internal::file_json::plugin_service
