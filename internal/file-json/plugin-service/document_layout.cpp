/*
 * Finds the root object's members and cuts its "items" list into windows, in one forward pass that
 * suspends where bytes are still to come. Document reads the root value, Members loops over
 * ReadMember, and a list under "items" goes through Items, whose finished windows Found gives to
 * the checks and the layout. Places are kept as byte offsets into the text, and the first fault
 * ends the pass.
 */
#include "internal/file-json/plugin-service/document_layout.h"

#include <fmt/format.h>

#include <utility>

#include "base/ascii.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/text_cursor.h"

namespace internal::file_json::plugin_service {

// "Items" misses the first loop and matches in the second, so "items" and "Items" in one document
// are two members of the same kind.
Member Classify(std::string_view name) {
  constexpr std::pair<std::string_view, Member> kKnown[] = {{"columns", Member::kColumns},
                                                            {"data_types", Member::kDataTypes},
                                                            {"field_types", Member::kFieldTypes},
                                                            {"items", Member::kItems}};
  for (const auto& [known, member] : kKnown) {
    if (name == known) return member;
  }
  for (const auto& [known, member] : kKnown) {
    if (base::EqualFoldAscii(name, known)) return member;
  }
  return Member::kOther;
}

// Goes by the first byte alone: digits and '-' reach the default, as does a byte that begins no
// JSON value.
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

namespace {

// A recursive-descent reader of the root object, whose questions about the text wait for bytes
// where they must.
class DocumentWalk {
 public:
  DocumentWalk(ArrivingText& text, WindowChecks& checks) : cursor_(text), checks_(checks) {}

  // Moves the layout out, so a walk runs once.
  base::Task<base::Result<DocumentLayout>> Run() {
    if (base::Error err = co_await Document()) co_return base::Fail(err);
    co_return std::move(layout_);
  }
  bool Abandoned() const { return cursor_.Abandoned(); }

 private:
  base::Task<base::Error> Document();
  // The root object's members, from the first byte after its '{'; where its '}' stands.
  base::Task<base::Result<std::size_t>> Members(std::size_t at);
  // The member whose name starts at `at`, up to the delimiter after its value.
  base::Task<base::Result<RootMember>> ReadMember(std::size_t at);
  // The items of the list whose '[' is at `open`; the position after its ']'.
  base::Task<base::Result<std::size_t>> Items(std::size_t open);
  // The window is complete: to the checks, and to the layout.
  void Found(ItemWindow window);
  std::string_view View() const { return cursor_.View(); }

  TextCursor cursor_;
  WindowChecks& checks_;
  DocumentLayout layout_;
};

base::Task<base::Error> DocumentWalk::Document() {
  const std::size_t first = co_await cursor_.SkipWhitespace(0);
  const std::optional<char> c = co_await cursor_.At(first);
  if (!c) co_return SyntaxError("unexpected end of input", first);
  if (*c == 'n') {
    // Perhaps an empty document, which only its end can tell.
    const std::size_t size = co_await cursor_.Size();
    // For "  null  ", first is 2 and the whitespace from 6 on ends at 8, the size: an empty
    // document. Anything else that begins with 'n' falls through to the error below.
    if (View().compare(first, 4, "null") == 0 && SkipWhitespace(View(), first + 4) == size) {
      layout_.null = true;
      co_return base::Error();
    }
  }
  if (*c != '{') {
    co_return base::Error::New(fmt::format("the document is {}, not an object", KindOf(*c)));
  }
  const base::Result<std::size_t> close = co_await Members(first + 1);
  if (!close) co_return close.error();
  // Nothing may follow, which only the end of the text can tell.
  const std::size_t after = co_await cursor_.SkipWhitespace(*close + 1);
  if (after != co_await cursor_.Size()) {
    co_return SyntaxError("unexpected content after the document", after);
  }
  co_return base::Error();
}

base::Task<base::Result<std::size_t>> DocumentWalk::Members(std::size_t at) {
  at = co_await cursor_.SkipWhitespace(at);
  // Only an empty object may close here. After a ',' the loop goes straight to ReadMember, which
  // demands a name, so {"a":1,} fails.
  if (co_await cursor_.At(at) == '}') co_return at;
  for (;;) {
    base::Result<RootMember> member = co_await ReadMember(at);
    if (!member) co_return base::Fail(member.error());
    const std::size_t delimiter = member->delimiter;
    layout_.members.push_back(std::move(*member));
    // ReadMember has already seen this byte and accepts only ',' or '}', so there is nothing to
    // wait for.
    if (View()[delimiter] == '}') co_return delimiter;
    at = co_await cursor_.SkipWhitespace(delimiter + 1);
  }
}

// In {"a": 1} the name starts at 1 and ends before 4, the colon is at 4, the value at 6 and the
// delimiter at 7.
base::Task<base::Result<RootMember>> DocumentWalk::ReadMember(std::size_t at) {
  if (co_await cursor_.At(at) != '"')
    co_return base::Fail(SyntaxError("expected a member name", at));
  const base::Result<std::size_t> name_end = co_await cursor_.StringEnd(at);
  if (!name_end) co_return base::Fail(name_end.error());
  RootMember member{.which = Member::kOther, .name = {}, .colon = 0, .value = 0, .delimiter = 0};
  if (base::Error err = DecodeString(View().substr(at, *name_end - at), member.name)) {
    co_return base::Fail(SyntaxError(err.Text(), at));
  }
  member.which = Classify(member.name);
  member.colon = co_await cursor_.SkipWhitespace(*name_end);
  if (co_await cursor_.At(member.colon) != ':') {
    co_return base::Fail(SyntaxError("expected ':'", member.colon));
  }
  member.value = co_await cursor_.SkipWhitespace(member.colon + 1);
  // Cleared even if the new value is no list. Windows already handed over are still checked and
  // ordinals count on, so the first window left in the layout may have an ordinal above 0.
  if (member.which == Member::kItems) layout_.windows.clear();  // the last "items" counts
  base::Result<std::size_t> end;
  if (member.which == Member::kItems && co_await cursor_.At(member.value) == '[') {
    end = co_await Items(member.value);
  } else {
    end = co_await cursor_.ValueEnd(member.value);
  }
  if (!end) co_return base::Fail(end.error());
  member.delimiter = co_await cursor_.SkipWhitespace(*end);
  const std::optional<char> delimiter = co_await cursor_.At(member.delimiter);
  // At the end of the text the optional is empty and differs from both, so a cut-off object fails
  // here too.
  if (delimiter != ',' && delimiter != '}') {
    co_return base::Fail(SyntaxError("expected ',' or '}'", member.delimiter));
  }
  co_return member;
}

base::Task<base::Result<std::size_t>> DocumentWalk::Items(std::size_t open) {
  std::size_t at = co_await cursor_.SkipWhitespace(open + 1);
  if (co_await cursor_.At(at) == ']') co_return at + 1;
  ItemWindow window = ItemWindow::After(open);
  for (;;) {
    const TextCursor::ListItem::Bounds item = co_await cursor_.Item(at);
    if (item.end == 0) co_return ValueEnd(View(), at);  // why it fails
    const char first_byte = View()[at];
    // Only the first such item of a window is kept, and the walk goes on. In [{"a":1},5] it has
    // index 1 and first byte '5', as count is raised afterwards.
    if (!window.not_a_row && first_byte != '{' && first_byte != 'n') {
      window.not_a_row = ItemWindow::NotARow{.index = window.count, .first_byte = first_byte};
    }
    ++window.count;
    if (item.delimiter == View().size()) co_return base::Fail(SyntaxError("unclosed list", open));
    const char c = View()[item.delimiter];
    if (c != ',' && c != ']') {
      co_return base::Fail(SyntaxError("expected ',' or ']'", item.delimiter));
    }
    // Windows end only between items, so one long item can make a window far larger than
    // kWindowBytes. From open 10, the first delimiter at 131082 or later closes it, and that ','
    // is also the next window's open. The ']' closes whatever is left, which holds at least one
    // item.
    if (c == ']' || item.delimiter - window.open >= kWindowBytes) {
      window.close = item.delimiter;
      Found(std::exchange(window, ItemWindow::After(item.delimiter)));
    }
    if (c == ']') co_return item.delimiter + 1;
    at = item.next;
  }
}

void DocumentWalk::Found(ItemWindow window) {
  window.ordinal = checks_.Found(window.open, window.close);
  if (!layout_.windows.empty()) {
    // Windows of 1000 and 950 items start at 0 and 1000, and a third at 1950.
    window.first = layout_.windows.back().first + layout_.windows.back().count;
  }
  layout_.windows.push_back(window);
}

}  // namespace

base::Task<base::Result<DocumentLayout>> WalkDocument(ArrivingText& text, WindowChecks& checks) {
  DocumentWalk walk(text, checks);
  base::Result<DocumentLayout> layout = co_await walk.Run();
  // Asked after the run and put before its result, so that a fault due only to the missing bytes
  // is not reported as the document's.
  if (walk.Abandoned()) co_return base::Fail(kArrivalAbandoned);
  co_return layout;
}

}  // namespace internal::file_json::plugin_service
