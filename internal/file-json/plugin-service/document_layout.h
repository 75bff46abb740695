#pragma once

// Where things lie in a source document: the members of its root object, and the items of its
// "items" list cut into windows of about kWindowBytes. The walk that finds them reads the text as
// it arrives and checks only what it must to find them (balanced brackets, closed strings); it
// hands each window to the checks as soon as the window is complete, so that checking goes on
// while the rest downloads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/task.h"
#include "internal/file-json/plugin-service/arriving_text.h"
#include "internal/file-json/plugin-service/document_check.h"

namespace internal::file_json::plugin_service {

// The members of the root object that mean something, matched exactly first, then without regard
// to letter case.
enum class Member { kColumns, kDataTypes, kFieldTypes, kItems, kOther };
Member Classify(std::string_view name);

// "an object", "a list", "text", ...: the kind of the value whose first byte is `first`, for error
// texts.
std::string_view KindOf(char first);

struct RootMember {
  Member which;
  std::string name;       // decoded
  std::size_t colon;      // the ':' after the name
  std::size_t value;      // the first byte of the value
  std::size_t delimiter;  // the ',' or '}' after the value
};

// Items in a row of one "items" list.
struct ItemWindow {
  std::size_t open;   // the '[' or ',' before the first item
  std::size_t close;  // the ',' or ']' after the last
  std::size_t count;
  std::size_t first;    // the index of the first in the list
  std::size_t ordinal;  // among the windows handed to the checks, counted from 0
  // The first item that is neither an object nor null, if any: reported once the window's text
  // has been checked (a syntax error in it comes first).
  struct NotARow {
    std::size_t index;  // in the window
    char first_byte;
  };
  std::optional<NotARow> not_a_row;

  // A window whose first item follows the '[' or ',' at `open`, with nothing found yet.
  static ItemWindow After(std::size_t open) {
    return {.open = open, .close = 0, .count = 0, .first = 0, .ordinal = 0, .not_a_row = {}};
  }
};

struct DocumentLayout {
  bool null = false;  // the document is JSON null, and empty
  std::vector<RootMember> members;
  std::vector<ItemWindow> windows;  // of the last "items" member that is a list
};

// Walks the document `text` as it arrives, a coroutine that suspends where it waits for bytes,
// handing each window of items to `checks`. The windows of every "items" list are checked, also
// those of a list that a later "items" member replaces. Fails on what a walk can see: a document
// that is not an object, unbalanced brackets, an unclosed string, a missing delimiter, content
// after the document. A walk of a text whose download was abandoned goes on with the bytes that
// had arrived, and what it finds is of no use.
[[nodiscard]] base::Task<base::Result<DocumentLayout>> WalkDocument(ArrivingText& text,
                                                                    WindowChecks& checks);

}  // namespace internal::file_json::plugin_service
