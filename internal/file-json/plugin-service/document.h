#pragma once

// A source document: one JSON object whose members "columns", "data_types", "field_types" (lists
// of text) and "items" (a list of row objects) are matched without regard to letter case; other
// members are ignored, a missing one counts as an empty list, and of equal members the last
// counts. A document that is JSON null is empty.
//
// The document is checked whole when it is decoded, but its rows stay text: only the column lists
// are decoded, and the items are found (in windows of about 128 KiB, each checked by the
// parser on its own) and handed out one by one, so that a document needs little memory beyond its
// own bytes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/padded_buffer.h"

namespace internal::file_json::plugin_service {

class ArrivingText;

class JSONScheme {
 public:
  JSONScheme() = default;
  JSONScheme(JSONScheme&&) noexcept = default;
  JSONScheme& operator=(JSONScheme&&) noexcept = default;

  std::vector<std::string> Columns;
  std::vector<std::string> DataTypes;  // read, used by nothing
  std::vector<std::string> FieldTypes;

  // Calls `visit(text, at)` for each item (an object, or null) in document order: `text` is the
  // checked document and `at` the item's first byte. `visit` returns the position just after the
  // item, found as it reads the item (so the item is walked once), or nullopt to stop.
  using ItemVisitor =
      std::function<std::optional<std::size_t>(std::string_view text, std::size_t at)>;
  void ForEachItem(const ItemVisitor& visit) const;

  // The items come in windows of about 128 KiB, which may be read on different threads: the
  // items of window `window` (< Windows()) alone, as ForEachItem would visit them.
  std::size_t Windows() const { return windows_.size(); }
  void ForEachItemIn(std::size_t window, const ItemVisitor& visit) const {
    ForEachItemIn(window, WindowStart(window), visit);
  }
  // Where a walk of a window's items stands: at its `item`th item (counted in the window), whose
  // text starts at `at` (or at whitespace before it).
  struct ItemPosition {
    std::size_t item;
    std::size_t at;
  };
  ItemPosition WindowStart(std::size_t window) const {
    return {.item = 0, .at = windows_.at(window).open + 1};
  }
  // The same from `from` on.
  void ForEachItemIn(std::size_t window, ItemPosition from, const ItemVisitor& visit) const;
  // The window's items; the position of the ',' or ']' after its last; the index of its first
  // item in the document.
  std::size_t WindowItems(std::size_t window) const { return windows_.at(window).count; }
  std::size_t WindowEnd(std::size_t window) const { return windows_.at(window).close; }
  std::size_t WindowFirstItem(std::size_t window) const { return windows_.at(window).first; }

 private:
  friend base::Task<base::Result<JSONScheme>> DecodeArriving(ArrivingText& text, bool repaired,
                                                             base::WorkPool& pool);
  friend base::Result<JSONScheme> DecodeDocument(const base::Context& ctx, PaddedBuffer text,
                                                 base::WorkPool& pool);
  friend class DocumentLoad;

  // Items in a row: `open` is the '[' or ',' before the first, `close` the ',' or ']' after the
  // last, `first` the index of the first in the document.
  struct ItemWindow {
    std::size_t open;
    std::size_t close;
    std::size_t count;
    std::size_t first;
  };

  PaddedBuffer text_;
  std::vector<ItemWindow> windows_;
};

// Checks `text` whole, its windows on `pool` too, and decodes its column lists. Bytes that are not
// UTF-8 inside strings are taken as U+FFFD (outside strings they are a syntax error): the repaired
// copy is charged to the budget of `text` for `ctx`'s request. Fails with a message that names the
// fault and, where it can, its byte position, or with the budget's refusal.
base::Result<JSONScheme> DecodeDocument(const base::Context& ctx, PaddedBuffer text,
                                        base::WorkPool& pool);

// The same as the text arrives through `text`, walked and checked as far as it has arrived while
// the rest downloads: a coroutine that suspends where it waits for bytes; `repaired` as
// SpanChecker takes it. The scheme holds no text: whoever owns the bytes that arrived hands them
// over (DocumentLoad). A document with strings to repair fails as NeedsRepair tells; one whose
// download was abandoned fails with kArrivalAbandoned.
base::Task<base::Result<JSONScheme>> DecodeArriving(ArrivingText& text, bool repaired,
                                                    base::WorkPool& pool);

}  // namespace internal::file_json::plugin_service
