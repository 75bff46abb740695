#include "internal/file-json/plugin-use-case/export_writer.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/written_text.h"

namespace internal::file_json::plugin_use_case {
namespace {

// One member of every row object: its encoded key and the position of its value in a row.
struct Member {
  std::string name;  // as written, without its escapes
  std::string key;   // "name": as written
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
    base::AppendJsonString(member.key, columns[member.position].Name);
    member.key += ':';
  }
  return unique;
}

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

// Rows go to the sink in blocks of about this much, a whole block per write.
constexpr std::size_t kBlockSize = 64 * 1024;

// Appends the object of `row` to `block`, after a comma unless it is the first.
void AppendObject(plugin_service::WrittenText& block, const std::vector<Member>& members,
                  const puc::Row& row, bool first) {
  std::size_t size = (first ? 0 : 1) + 3 + (members.empty() ? 0 : members.size() - 1);
  for (const Member& member : members) size += member.key.size() + row[member.position].size();
  char* w = block.Room(size);
  if (!first) *w++ = ',';
  *w++ = '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) *w++ = ',';
    w = base::PutJsonPiece(w, members[i].key);
    w = base::PutJsonPiece(w, row[members[i].position]);
  }
  *w++ = '}';
  *w++ = '\n';
  block.CommitTo(w);
}

base::Error WriteDocument(base::BufferedWriter& out, const std::vector<puc::ColumnInfo>& columns,
                          puc::RowSource& rows) {
  if (base::Error err = fillBufferWithMetadata(out, columns)) return err;
  if (base::Error err = out.Write(",\"items\":[")) {
    return base::Wrap(err, "use_case useCase exportTo WriteString items:[ failed");
  }
  const std::vector<Member> members = MembersOf(columns);
  // The rows' objects, each with the comma before it, on their way to `out` a block at a time.
  plugin_service::WrittenText block;
  const auto write_block = [&]() -> base::Error {
    base::Error err = out.Write(block.View());
    block.Clear();
    return err ? base::Wrap(err, "use_case useCase exportTo Encode items failed") : err;
  };
  bool first = true;
  while (const puc::Row* row = rows.Next()) {
    if (row->size() != columns.size()) {
      // The rows before it stay; that the sink failed as well changes nothing for an export
      // that has failed.
      static_cast<void>(write_block());
      return base::Error::Of(puc::ColumnNumberMismatchError{.NumOfColumnsExpected = columns.size(),
                                                            .NumOfColumnsActual = row->size()});
    }
    AppendObject(block, members, *row, first);
    first = false;
    if (block.size() >= kBlockSize) {
      if (base::Error err = write_block()) return err;
    }
  }
  if (base::Error err = write_block()) return err;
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
  return base::Wrap(WriteMetadata(out, columns),
                    "use_case useCase exportTo fillBufferWithMetadata failed");
}

base::Error exportTo(base::Writer& sink, const std::vector<puc::ColumnInfo>& columns,
                     puc::RowSource& rows) {
  auto* buffered = dynamic_cast<base::BufferedWriter*>(&sink);
  if (buffered != nullptr && buffered->Capacity() >= base::BufferedWriter::kDefaultSize) {
    return WriteDocument(*buffered, columns, rows);
  }
  base::BufferedWriter buffer(sink);
  return WriteDocument(buffer, columns, rows);
}

}  // namespace internal::file_json::plugin_use_case
