#include "internal/file-json/plugin-service/document.h"

#include <fmt/format.h>

#include <utility>

#include "base/ascii.h"
#include "base/task.h"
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
// For the few steps of the root object; the items' loop waits for bytes itself.
template <class Step>
base::Task<base::Error> Settle(ArrivingText& text, std::size_t from, Step step) {
  for (;;) {
    const std::string_view view = text.View();
    if (step(view) < view.size() || text.Complete()) co_return base::Error();
    if (base::Error err = co_await text.More(from)) co_return err;
  }
}

// Finds the items of the list whose '[' is at `open`, cut into windows of about kWindowBytes, each
// handed to `checks` as soon as it is complete. Returns the position after the list's ']'.
base::Task<base::Result<std::size_t>> FindItems(ArrivingText& text, std::size_t open,
                                                ItemWindows& windows, WindowChecks& checks) {
  std::size_t at = 0;
  if (base::Error err = co_await Settle(
          text, open, [&](std::string_view view) { return at = SkipWhitespace(view, open + 1); })) {
    co_return base::Fail(err);
  }
  if (at < text.View().size() && text.View()[at] == ']') co_return at + 1;
  FoundWindow window = FoundWindow::StartingAt(open);
  for (;;) {
    // The item, and the separator after it.
    base::Result<std::size_t> end;
    std::size_t delimiter = 0;
    for (;;) {
      const std::string_view view = text.View();
      end = ValueEnd(view, at);
      delimiter = end ? SkipWhitespace(view, *end) : view.size();
      if (delimiter < view.size() || text.Complete()) break;
      if (base::Error err = co_await text.More(at)) co_return base::Fail(err);
    }
    if (!end) co_return end;
    const std::string_view view = text.View();
    if (window.not_a_row == FoundWindow::kAllRows && view[at] != '{' && view[at] != 'n') {
      window.not_a_row = window.count;
      window.not_a_row_first = view[at];
    }
    ++window.count;
    if (delimiter >= view.size()) co_return base::Fail(SyntaxError("unclosed list", open));
    const char c = view[delimiter];
    if (c != ',' && c != ']') co_return base::Fail(SyntaxError("expected ',' or ']'", delimiter));
    if (c == ']' || delimiter - window.open >= kWindowBytes) {
      window.close = delimiter;
      window.ordinal = checks.Found(window.open, window.close);
      windows.push_back(window);
      window = FoundWindow::StartingAt(delimiter);
    }
    if (c == ']') co_return delimiter + 1;
    // The next item's first byte.
    for (;;) {
      const std::string_view rest = text.View();
      at = SkipWhitespace(rest, delimiter + 1);
      if (at < rest.size() || text.Complete()) break;
      if (base::Error err = co_await text.More(delimiter)) co_return base::Fail(err);
    }
  }
}

// The position after the value that starts at `at` and the whitespace after it, where a ',' or '}'
// should stand; a list of items is walked by FindItems.
base::Task<base::Result<std::size_t>> MemberValueEnd(ArrivingText& text, const RootMember& member,
                                                     ItemWindows& windows, WindowChecks& checks) {
  base::Result<std::size_t> end;
  if (member.which == Member::kItems && member.value < text.View().size() &&
      text.View()[member.value] == '[') {
    end = co_await FindItems(text, member.value, windows, checks);
  } else if (base::Error err = co_await Settle(text, member.value, [&](std::string_view view) {
               end = ValueEnd(view, member.value);
               return end ? *end : view.size();
             })) {
    co_return base::Fail(err);
  }
  if (!end) co_return end;
  std::size_t delimiter = 0;
  if (base::Error err = co_await Settle(text, *end, [&](std::string_view view) {
        return delimiter = SkipWhitespace(view, *end);
      })) {
    co_return base::Fail(err);
  }
  co_return delimiter;
}

// Finds the root object's members, and the items of the last "items" list. The windows of every
// "items" list go to `checks`.
base::Task<base::Error> FindMembers(ArrivingText& text, std::size_t at,
                                    std::vector<RootMember>& members, ItemWindows& windows,
                                    WindowChecks& checks) {
  if (at == text.View().size()) co_return SyntaxError("unexpected end of input", at);
  if (text.View()[at] != '{') {
    co_return base::Error::New(
        fmt::format("the document is {}, not an object", KindOf(text.View()[at])));
  }
  const std::size_t brace = at;
  if (base::Error err = co_await Settle(text, brace, [&](std::string_view view) {
        return at = SkipWhitespace(view, brace + 1);
      })) {
    co_return err;
  }
  if (at >= text.View().size() || text.View()[at] != '}') {
    for (;;) {
      RootMember member{.which = Member::kOther, .key = {}, .colon = 0, .value = 0, .delimiter = 0};
      base::Result<std::size_t> key_end;
      // From the member's name to the first byte of its value.
      if (base::Error err = co_await Settle(text, at, [&](std::string_view view) {
            if (at >= view.size() || view[at] != '"') return at;
            key_end = StringEnd(view, at);
            if (!key_end) return view.size();
            member.colon = SkipWhitespace(view, *key_end);
            if (member.colon >= view.size() || view[member.colon] != ':') return member.colon;
            return member.value = SkipWhitespace(view, member.colon + 1);
          })) {
        co_return err;
      }
      std::string_view view = text.View();
      if (at >= view.size() || view[at] != '"') co_return SyntaxError("expected a member name", at);
      if (!key_end) co_return key_end.error();
      if (base::Error err = DecodeString(view.substr(at, *key_end - at), member.key)) {
        co_return SyntaxError(err.Text(), at);
      }
      member.which = Classify(member.key);
      if (member.colon >= view.size() || view[member.colon] != ':') {
        co_return SyntaxError("expected ':'", member.colon);
      }
      if (member.which == Member::kItems) windows.clear();  // the last "items" counts
      base::Result<std::size_t> delimiter = co_await MemberValueEnd(text, member, windows, checks);
      if (!delimiter) co_return delimiter.error();
      member.delimiter = *delimiter;
      view = text.View();
      if (member.delimiter >= view.size() ||
          (view[member.delimiter] != ',' && view[member.delimiter] != '}')) {
        co_return SyntaxError("expected ',' or '}'", member.delimiter);
      }
      const std::size_t comma = member.delimiter;
      const bool last = view[comma] == '}';
      members.push_back(std::move(member));
      at = comma;
      if (last) break;
      if (base::Error err = co_await Settle(text, comma, [&](std::string_view view) {
            return at = SkipWhitespace(view, comma + 1);
          })) {
        co_return err;
      }
    }
  }
  // Nothing may follow, which only the end of the text can tell.
  std::size_t after = 0;
  if (base::Error err = co_await Settle(
          text, at, [&](std::string_view view) { return after = SkipWhitespace(view, at + 1); })) {
    co_return err;
  }
  if (after != text.View().size()) {
    co_return SyntaxError("unexpected content after the document", after);
  }
  co_return base::Error();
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

base::Task<base::Error> Decode(ArrivingText& text, bool repaired, base::WorkPool& pool,
                               JSONScheme& scheme, ItemWindows& windows) {
  std::size_t first = 0;
  if (base::Error err = co_await Settle(
          text, 0, [&](std::string_view view) { return first = SkipWhitespace(view, 0); })) {
    co_return err;
  }
  if (first < text.View().size() && text.View()[first] == 'n') {
    // Perhaps an empty document, which only its end can tell.
    if (base::Error err =
            co_await Settle(text, 0, [](std::string_view view) { return view.size(); })) {
      co_return err;
    }
    const std::string_view view = text.View();
    if (view.compare(first, 4, "null") == 0 && SkipWhitespace(view, first + 4) == view.size()) {
      co_return base::Error();
    }
  }
  // The windows of items are checked while the walk goes on; the members once both are done, so
  // that nothing is written to the text while another thread reads it.
  std::vector<RootMember> members;
  WindowChecks checks(text.data(), text.readable(), repaired, pool);
  if (base::Error err = co_await FindMembers(text, first, members, windows, checks)) co_return err;
  const std::string_view view = text.View();
  const std::optional<WindowChecks::Failure> failed_window = checks.Finish();
  SpanChecker checker(text.data(), text.readable(), repaired);

  // Faults are reported in the order of a check of the members, then of the windows.
  for (const RootMember& member : members) {
    const bool items_list = member.which == Member::kItems && view[member.value] == '[';
    if (items_list) continue;  // checked window by window below
    if (base::Error err = checker.CheckList(member.colon, member.delimiter)) co_return err;
    switch (member.which) {
      case Member::kColumns:
        if (base::Error err = DecodeList(view, member, scheme.Columns)) co_return err;
        break;
      case Member::kDataTypes:
        if (base::Error err = DecodeList(view, member, scheme.DataTypes)) co_return err;
        break;
      case Member::kFieldTypes:
        if (base::Error err = DecodeList(view, member, scheme.FieldTypes)) co_return err;
        break;
      case Member::kItems:
        if (view[member.value] != 'n') {
          co_return base::Error::New(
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
    if (failed_window && failed_window->ordinal <= window.ordinal) co_return failed_window->err;
    if (window.not_a_row != FoundWindow::kAllRows) {
      co_return base::Error::New(fmt::format("items[{}]: {}, not a row object",
                                             first_index + window.not_a_row,
                                             KindOf(window.not_a_row_first)));
    }
    first_index += window.count;
  }
  if (failed_window) co_return failed_window->err;
  co_return base::Error();
}

// Calls `put` with the pieces of `in` repaired: bytes that are not UTF-8 inside strings become
// U+FFFD, and so do escaped surrogates without their pair (written "\ufffd" in their place);
// everything else is copied.
template <class Put>
void ForEachRepairedPiece(std::string_view in, Put put) {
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
      put(in.substr(i++, 1));
      continue;
    }
    if (c == '\\') {
      const bool high = surrogate(i, 0xD800, 0xDBFF);
      const bool low = surrogate(i, 0xDC00, 0xDFFF);
      const bool paired_high = high && surrogate(i + 6, 0xDC00, 0xDFFF);
      const bool lone = (high && !paired_high) || (low && !after_high);
      after_high = paired_high;
      const std::size_t len = std::min<std::size_t>(high || low ? 6 : 2, in.size() - i);
      put(lone ? std::string_view("\\ufffd") : in.substr(i, len));
      i += len;
      continue;
    }
    after_high = false;
    if (c == '"') in_string = false;
    if (static_cast<unsigned char>(c) < 0x80) {
      put(in.substr(i++, 1));
      continue;
    }
    char32_t code = 0;
    const std::size_t len = base::DecodeUtf8(in.substr(i), code);
    put(len == 0 ? std::string_view("\xEF\xBF\xBD") : in.substr(i, len));
    i += len == 0 ? 1 : len;
  }
}

// `text` repaired, charged as growth of `text`: counted first, so that the copy takes its memory
// once. Both are held until the caller lets `text` go.
base::Result<PaddedBuffer> RepairStrings(const base::Context& ctx, PaddedBuffer& text) {
  std::size_t size = 0;
  ForEachRepairedPiece(text.View(), [&size](std::string_view piece) { size += piece.size(); });
  auto grant = text.ChargeBeside(ctx, PaddedBuffer::AllocatedFor(size));
  if (!grant) return base::Fail(grant.error());
  PaddedBuffer out(std::move(*grant));
  if (auto room = out.Room(ctx, size); !room) return base::Fail(room.error());
  ForEachRepairedPiece(text.View(), [&out](std::string_view piece) { out.Append(piece); });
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

void JSONScheme::ForEachItemIn(std::size_t window, ItemPosition from,
                               const ItemVisitor& visit) const {
  const std::string_view text = text_.View();
  const ItemWindow& items = windows_.at(window);
  std::size_t at = from.at;
  for (std::size_t n = from.item; n < items.count; ++n) {
    at = SkipWhitespace(text, at);
    const std::optional<std::size_t> end = visit(text, at);
    if (!end) return;
    at = SkipWhitespace(text, *end) + 1;  // past the ',' or ']'
  }
}

base::Task<base::Result<JSONScheme>> DecodeArriving(ArrivingText& text, bool repaired,
                                                    base::WorkPool& pool) {
  JSONScheme scheme;
  ItemWindows windows;
  if (base::Error err = co_await Decode(text, repaired, pool, scheme, windows)) {
    co_return base::Fail(err);
  }
  std::size_t first = 0;
  for (const FoundWindow& window : windows) {
    scheme.windows_.push_back(
        {.open = window.open, .close = window.close, .count = window.count, .first = first});
    first += window.count;
  }
  co_return std::move(scheme);
}

base::Result<JSONScheme> DecodeDocument(const base::Context& ctx, PaddedBuffer text,
                                        base::WorkPool& pool) {
  // A text there whole: its walk runs here to its end, never waiting for bytes.
  const auto decode = [&pool](PaddedBuffer& whole_text, bool repaired) {
    ArrivingText whole(whole_text.data(), whole_text.size(), whole_text.allocated());
    base::Task<base::Result<JSONScheme>> walk = DecodeArriving(whole, repaired, pool);
    walk.Handle().resume();
    return walk.Take();
  };
  base::Result<JSONScheme> scheme = decode(text, false);
  if (!scheme && NeedsRepair(scheme.error())) {
    auto repaired = RepairStrings(ctx, text);
    if (!repaired) return base::Fail(repaired.error());
    text = std::move(*repaired);
    scheme = decode(text, true);
  }
  if (scheme) scheme->text_ = std::move(text);
  return scheme;
}

}  // namespace internal::file_json::plugin_service
