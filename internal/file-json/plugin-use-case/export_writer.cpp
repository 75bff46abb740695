#include "internal/file-json/plugin-use-case/export_writer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/utf8.h"

namespace internal::file_json::plugin_use_case {
namespace {

// One member of every row object: its encoded key and the position of its value in a row.
struct Member {
  std::string name;  // as written, without its escapes
  std::string key;   // "name": as written
  // Indexes the columns and a row alike; for names that occur more than once it is the position of
  // the last such column.
  std::size_t position = 0;
};

// Members in ascending byte order of their names as written (bytes that are not UTF-8 read as
// U+FFFD, so names that differ only in such bytes are one member); of columns sharing a name the
// later one wins.
std::vector<Member> MembersOf(const std::vector<puc::ColumnInfo>& columns) {
  std::vector<Member> members;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    members.push_back(Member{.name = base::ValidUtf8(columns[i].Name), .key = {}, .position = i});
  }
  // Equal names must stay in column order for the later one to win below. Columns b, a, b, B sort
  // as B(3), a(1), b(0), b(2), and the merge then leaves b with position 2.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.name < b.name; });
  std::vector<Member> unique;
  for (auto& member : members) {
    if (!unique.empty() && unique.back().name == member.name) {
      unique.back().position = member.position;
      continue;
    }
    unique.push_back(std::move(member));
  }
  for (Member& member : unique) {
    // Encoded from the column's own name, not from `name`, so that a key has the same bytes as
    // that column's entry in the columns list.
    base::AppendJsonString(member.key, columns[member.position].Name);
    member.key += ':';
  }
  return unique;
}

// Keeps column order and repeated entries, unlike the row members. `field` is a pointer to member,
// so names and types share this code; no columns give "[]".
template <class Field>
std::string ListOf(const std::vector<puc::ColumnInfo>& columns, Field field) {
  std::string out = "[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    base::AppendJsonString(out, columns[i].*field);
  }
  out += "]\n";
  return out;
}

// Leaves the outer object open: WriteDocument adds the items and the closing brace.
base::Error WriteMetadata(base::BufferedWriter& out, const std::vector<puc::ColumnInfo>& columns) {
  if (base::Error err = out.Write("{\"columns\":")) {
    return base::Wrap(err, "use_case useCase exportTo WriteString {columns: failed");
  }
  if (base::Error err = out.Write(ListOf(columns, &puc::ColumnInfo::Name))) {
    return base::Wrap(err, "use_case useCase exportTo Encode ColumnNames failed");
  }
  if (base::Error err = out.Write(",\"field_types\":")) {
    return base::Wrap(err, "use_case useCase exportTo WriteString field_types: failed");
  }
  if (base::Error err = out.Write(ListOf(columns, &puc::ColumnInfo::ColumnType))) {
    return base::Wrap(err, "use_case useCase exportTo Encode ColumnTypes failed");
  }
  return {};
}

// The objects of the rows, each after a comma and followed by a line feed: the writer drops the
// comma of the first.
class RowObjects final : public puc::RowFormat {
 public:
  explicit RowObjects(const std::vector<puc::ColumnInfo>& columns)
      : members_(MembersOf(columns)), width_(columns.size()) {
    // The comma before the object, its braces, the commas between members and the line feed.
    fixed_ = 4 + (members_.empty() ? 0 : members_.size() - 1);
    for (const Member& member : members_) fixed_ += member.key.size();
  }

  std::size_t Width() const override { return width_; }

  // Every value counts, even when columns share a name and some go unwritten.
  std::size_t SizeBound(puc::RowView row) const override { return fixed_ + row.TextSize(); }

  void Append(puc::RowView row, std::string& out) const override {
    const std::size_t before = out.size();
    // Written through a cursor into room made once.
    out.resize_and_overwrite(before + SizeBound(row), [&](char* text, std::size_t) {
      char* w = text + before;
      *w++ = ',';
      *w++ = '{';
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) *w++ = ',';
        w = base::PutJsonPiece(w, members_[i].key);
        w = base::PutJsonPiece(w, row[members_[i].position]);
      }
      *w++ = '}';
      *w++ = '\n';
      return static_cast<std::size_t>(w - text);
    });
  }

 private:
  const std::vector<Member> members_;
  const std::size_t width_;
  std::size_t fixed_ = 0;  // the bytes of an object besides its values
};

base::Error WriteDocument(base::BufferedWriter& out, const std::vector<puc::ColumnInfo>& columns,
                          puc::RowSource& rows, base::WorkPool& pool) {
  if (base::Error err = fillBufferWithMetadata(out, columns)) return err;
  if (base::Error err = out.Write(",\"items\":[")) {
    return base::Wrap(err, "use_case useCase exportTo WriteString items:[ failed");
  }
  // Shared: work the source started may still hold it when this returns.
  const auto format = std::make_shared<const RowObjects>(columns);
  bool first = true;
  for (;;) {
    const puc::RowsText rows_text = rows.Next(format, pool);
    std::string_view text = rows_text.text;
    if (first && !text.empty()) {
      text.remove_prefix(1);  // no comma before the first row
      first = false;
    }
    const base::Error written = out.Write(text);
    if (rows_text.mismatched_width) {
      // The rows before it stay; that the sink failed as well changes nothing for an export
      // that has failed.
      return base::Error::Of(
          puc::ColumnNumberMismatchError{.NumOfColumnsExpected = columns.size(),
                                         .NumOfColumnsActual = *rows_text.mismatched_width});
    }
    if (written) return base::Wrap(written, "use_case useCase exportTo Encode items failed");
    if (rows_text.text.empty()) break;
  }
  if (base::Error err = out.Write("]}\n")) {
    return base::Wrap(err, "use_case useCase exportTo WriteString ]} failed");
  }
  if (base::Error err = out.Flush()) {
    return base::Wrap(err, "use_case useCase exportTo Flush failed");
  }
  return {};
}

}  // namespace

base::Error fillBufferWithMetadata(base::BufferedWriter& out,
                                   const std::vector<puc::ColumnInfo>& columns) {
  // Wrap is applied to success as well: an empty error has to stay empty, or WriteDocument would
  // stop after the head.
  return base::Wrap(WriteMetadata(out, columns),
                    "use_case useCase exportTo fillBufferWithMetadata failed");
}

base::Error exportTo(base::Writer& sink, const std::vector<puc::ColumnInfo>& columns,
                     puc::RowSource& rows, base::WorkPool& pool) {
  auto* buffered = dynamic_cast<base::BufferedWriter*>(&sink);
  if (buffered != nullptr && buffered->Capacity() >= base::BufferedWriter::kDefaultSize) {
    return WriteDocument(*buffered, columns, rows, pool);
  }
  base::BufferedWriter buffer(sink);
  return WriteDocument(buffer, columns, rows, pool);
}

}  // namespace internal::file_json::plugin_use_case
