#include "internal/file-json/plugin-service/document.h"

#include <fmt/format.h>

#include <utility>

#include "internal/file-json/plugin-service/document_check.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/string_repair.h"
#include "internal/file-json/plugin-service/text_cursor.h"

namespace internal::file_json::plugin_service {
namespace {

// Decodes a checked list of text (null: empty; a null element: empty text).
base::Error DecodeList(std::string_view text, const RootMember& member,
                       std::vector<std::string>& out) {
  out.clear();
  const char first = text[member.value];
  if (first == 'n') return {};
  if (first != '[') {
    return base::Error::New(fmt::format("{}: {}, not a list of text", member.name, KindOf(first)));
  }
  std::size_t at = SkipWhitespace(text, member.value + 1);
  for (std::size_t index = 0; text[at] != ']'; ++index) {
    const std::size_t end = ValueEnd(text, at).value();
    std::string& item = out.emplace_back();
    if (text[at] == '"') {
      (void)DecodeString(text.substr(at, end - at), item);
    } else if (text[at] != 'n') {
      return base::Error::New(
          fmt::format("{}[{}]: {}, not text", member.name, index, KindOf(text[at])));
    }
    at = SkipWhitespace(text, end);
    if (text[at] == ',') at = SkipWhitespace(text, at + 1);
  }
  return {};
}

// Checks the value of a member that is not a list of items, and decodes it where it is a list of
// text.
base::Error ReadMember(std::string_view text, SpanChecker& checker, const RootMember& member,
                       DecodedParts& parts) {
  if (base::Error err = checker.CheckValue(member.value, member.delimiter, member.colon)) {
    return err;
  }
  switch (member.which) {
    case Member::kColumns:
      return DecodeList(text, member, parts.Columns);
    case Member::kDataTypes:
      return DecodeList(text, member, parts.DataTypes);
    case Member::kFieldTypes:
      return DecodeList(text, member, parts.FieldTypes);
    case Member::kItems:
      if (text[member.value] == 'n') return {};
      return base::Error::New(
          fmt::format("{}: {}, not a list of rows", member.name, KindOf(text[member.value])));
    case Member::kOther:
      return {};
  }
  return {};
}

// What the checks and the walk found, in the order a check of the whole document would report
// it: the members before the items, each window's syntax before its rows. A window of an earlier
// "items" list, which a later one replaced, counts as JSON too.
base::Error FirstFault(std::string_view text, SpanChecker& checker, const DocumentLayout& layout,
                       const std::optional<WindowChecks::Failure>& failed_window,
                       DecodedParts& parts) {
  for (const RootMember& member : layout.members) {
    const bool items_list = member.which == Member::kItems && text[member.value] == '[';
    if (items_list) continue;  // checked window by window
    if (base::Error err = ReadMember(text, checker, member, parts)) return err;
  }
  for (const ItemWindow& window : layout.windows) {
    if (failed_window && failed_window->ordinal <= window.ordinal) return failed_window->err;
    if (window.not_a_row) {
      return base::Error::New(fmt::format("items[{}]: {}, not a row object",
                                          window.first + window.not_a_row->index,
                                          KindOf(window.not_a_row->first_byte)));
    }
  }
  if (failed_window) return failed_window->err;
  return {};
}

}  // namespace

JSONScheme::JSONScheme(DocumentText text, DecodedParts parts)
    : Columns(std::move(parts.Columns)),
      DataTypes(std::move(parts.DataTypes)),
      FieldTypes(std::move(parts.FieldTypes)),
      text_(std::move(text)),
      windows_(std::move(parts.windows)) {}

void JSONScheme::ForEachItem(const ItemVisitor& visit) const {
  bool stopped = false;
  for (std::size_t window = 0; window < windows_.size() && !stopped; ++window) {
    ForEachItemIn(window, WindowStart(window), [&](std::string_view text, std::size_t at) {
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

base::Task<base::Result<DecodedParts>> DecodeArriving(ArrivingText& text, bool repaired,
                                                      base::WorkPool& pool) {
  // The checks read the buffer, which is there once the first byte has arrived.
  (void)co_await TextCursor(text).At(0);
  // The windows of items are checked on the pool while the walk goes on; the members once the
  // walk is done.
  WindowChecks checks(text.data(), text.readable(), repaired, pool);
  base::Result<DocumentLayout> layout = co_await WalkDocument(text, checks);
  if (!layout) co_return base::Fail(layout.error());
  const std::optional<WindowChecks::Failure> failed_window = checks.Finish();
  DecodedParts parts;
  if (layout->null) co_return parts;
  SpanChecker checker(text.data(), text.readable(), repaired);
  if (base::Error err = FirstFault(text.View(), checker, *layout, failed_window, parts)) {
    co_return base::Fail(err);
  }
  parts.windows = std::move(layout->windows);
  co_return parts;
}

base::Result<JSONScheme> DecodeDocument(const base::Context& ctx, DocumentText text,
                                        base::WorkPool& pool) {
  // A text there whole: its walk runs here to its end, never waiting for bytes.
  const auto decode = [&pool](DocumentText& whole_text, bool repaired) {
    ArrivingText whole(whole_text.data(), whole_text.size(), whole_text.readable());
    base::Task<base::Result<DecodedParts>> walk = DecodeArriving(whole, repaired, pool);
    walk.Handle().resume();
    return walk.Take();
  };
  base::Result<DecodedParts> parts = decode(text, false);
  if (!parts && NeedsRepair(parts.error())) {
    auto repaired = RepairStrings(ctx, text);
    if (!repaired) return base::Fail(repaired.error());
    text = std::move(*repaired);
    parts = decode(text, true);
  }
  if (!parts) return base::Fail(parts.error());
  return JSONScheme(std::move(text), std::move(*parts));
}

}  // namespace internal::file_json::plugin_service
