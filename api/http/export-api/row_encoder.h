#pragma once

// Encodes one row of a row stream straight from its JSON text into the texts the export document
// writes, without building a value: how the rows of a stream are usually read. It takes on only
// what it reads whole and writes exactly as the value path does (RowBuilder's values written by
// base::AppendJsonValue): strings through the house's escaping (a surrogate escape without its
// pair read as U+FFFD), numbers as the nearest double in shortest form, objects with their keys in
// ascending byte order, the last of equal keys winning.
// Everything else -- malformed JSON, a control character inside a string, a number near the edges
// of the doubles, nesting deeper than kMaxEncodedDepth -- it declines, and the value path reads the
// row from its start and gives its errors.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/plugin-use-case/row.h"

namespace api::http::export_api {

// The deepest nesting encoded here, the row's own array included; deeper rows are declined. It
// bounds the encoder's recursion.
inline constexpr std::size_t kMaxEncodedDepth = 32;

enum class RowEncoding {
  kEncoded,   // the row is in `row`
  kNeedMore,  // the text ends before the row does, and more text follows
  kDeclined,  // left to the value path; `row` holds nothing of use
};

struct EncodedRow {
  RowEncoding outcome = RowEncoding::kDeclined;
  std::size_t length = 0;  // when encoded: the bytes of text the row took
};

class RowEncoder {
 public:
  // `max_depth`: the most containers a row may nest, its own array included.
  explicit RowEncoder(std::size_t max_depth);

  // Encodes the row whose first byte (not white space) starts `text`, a JSON array or null (a
  // row without values). `complete` when nothing follows `text`.
  EncodedRow Encode(std::string_view text, bool complete, internal::plugin_use_case::Row& row);
  // The same, the row left here: Encoded() views it until the next call.
  EncodedRow Encode(std::string_view text, bool complete);
  internal::plugin_use_case::RowView Encoded() const {
    return {std::string_view(out_.get(), Written()), ends_};
  }

 private:
  // A member of an object being written: its name with its escapes resolved, at name_at in
  // names_, and where its `"name":value` lies in the output.
  struct Member {
    std::size_t name_at;
    std::size_t name_size;
    std::size_t begin;
    std::size_t end;
  };

  // Reads the row's values; false when it stops, stop_ says why.
  bool Values();
  // Each reads one value at p_ and writes it at w_; false when it stops, stop_ says why.
  bool Value(std::size_t depth);
  bool Array(std::size_t depth);
  bool Object(std::size_t depth);
  bool Number();
  bool Literal(std::string_view word);
  // Also gives the string's bytes, its escapes resolved, in `bytes` (a view of the text itself
  // or of unescaped_).
  bool String(std::string_view& bytes);
  // Resolves the escapes of the string whose text (after its opening quote) starts at `begin`,
  // the bytes up to `at` having none; `bytes` views the result.
  bool Unescape(const char* begin, const char* at, std::string_view& bytes);
  // Writes again the members written since `object` (the position of the brace in the output),
  // those from `first` in members_, in order of their names, the last of equal names alone.
  void PutInOrder(std::size_t object, std::size_t first);
  std::string_view NameOf(const Member& member) const {
    return std::string_view(names_).substr(member.name_at, member.name_size);
  }

  // Makes room for `n` more bytes at w_.
  void Room(std::size_t n) {
    if (static_cast<std::size_t>(out_end_ - w_) < n) Grow(n);
  }
  void Grow(std::size_t n);
  void Put(char c) {
    Room(1);
    *w_++ = c;
  }
  void Put(std::string_view bytes);
  std::size_t Written() const { return static_cast<std::size_t>(w_ - out_.get()); }

  // Moves p_ past white space; false at the end of the text. Rows mostly have none between
  // their tokens: that is seen inline.
  bool SkipSpace() {
    if (p_ != end_ && *p_ != ' ' && *p_ != '\n' && *p_ != '\t' && *p_ != '\r') return true;
    return SkipSomeSpace();
  }
  bool SkipSomeSpace();
  // The text ended inside the row.
  bool Short();
  bool Decline();

  const std::size_t max_depth_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool complete_ = false;
  RowEncoding stop_ = RowEncoding::kDeclined;
  // The row's texts, written here without a check per byte: room is made per token.
  std::unique_ptr<char[]> out_;
  char* out_end_ = nullptr;
  char* w_ = nullptr;
  std::vector<std::size_t> ends_;  // where each value's text ends
  std::string unescaped_;          // the bytes of the last string read that had escapes
  std::string escaped_;            // a string as the house's escaping writes it
  std::string names_;              // the names of the members of the objects open
  std::vector<Member> members_;
  std::string reordered_;  // an object's members while they are put in order
};

}  // namespace api::http::export_api
