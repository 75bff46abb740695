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
#include "internal/file-json/plugin-service/arriving_text.h"
#include "internal/file-json/plugin-service/document_layout.h"
#include "internal/file-json/plugin-service/document_text.h"

namespace internal::file_json::plugin_service {

// What decoding finds in a document besides its text: the column lists and where the items lie.
struct DecodedParts {
  std::vector<std::string> Columns;
  std::vector<std::string> DataTypes;
  std::vector<std::string> FieldTypes;
  std::vector<ItemWindow> windows;
};

class JSONScheme {
 public:
  // An empty document.
  JSONScheme() = default;
  // The document `text`, checked, and what decoding found in it.
  JSONScheme(DocumentText text, DecodedParts parts);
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
  const ItemWindow& Window(std::size_t window) const { return windows_.at(window); }
  // Where a walk of a window's items stands: at its `item`th item (counted in the window), whose
  // text starts at `at` (or at whitespace before it).
  struct ItemPosition {
    std::size_t item;
    std::size_t at;
  };
  ItemPosition WindowStart(std::size_t window) const {
    return {.item = 0, .at = windows_.at(window).open + 1};
  }
  // The items of window `window` from `from` on.
  void ForEachItemIn(std::size_t window, ItemPosition from, const ItemVisitor& visit) const;

  // The items before window `window` will not be read again.
  void ReleaseBefore(std::size_t window) const { text_.ReleaseBefore(Window(window).open); }
  // Whether the text is in a file rather than in memory.
  bool InFile() const { return text_.InFile(); }

 private:
  DocumentText text_;
  std::vector<ItemWindow> windows_;
};

// Checks `text` whole, its windows on `pool` too, and decodes its column lists. Bytes that are not
// UTF-8 inside strings, and escaped surrogates without their pair, are taken as U+FFFD: the
// repaired copy is held where `text` is (charged to its budget for `ctx`'s request, or in a file
// beside it). Fails with a message that names the fault and, where it can, its byte position, or
// with the refusal of the copy's memory or disk.
[[nodiscard]] base::Result<JSONScheme> DecodeDocument(const base::Context& ctx, DocumentText text,
                                                      base::WorkPool& pool);

// The same as the text arrives through `text`, walked and checked as far as it has arrived while
// the rest downloads: a coroutine that suspends where it waits for bytes. `repaired` as
// SpanChecker takes it. Gives what the text holds besides itself: whoever owns the bytes that
// arrived makes the scheme of both (DocumentLoad). A document with strings to repair fails as
// NeedsRepair tells; one whose download was abandoned fails with kArrivalAbandoned.
[[nodiscard]] base::Task<base::Result<DecodedParts>> DecodeArriving(ArrivingText& text,
                                                                    bool repaired,
                                                                    base::WorkPool& pool);

}  // namespace internal::file_json::plugin_service
