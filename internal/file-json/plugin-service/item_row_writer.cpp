#include "internal/file-json/plugin-service/item_row_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/transcoder.h"

namespace internal::file_json::plugin_service {

ItemRowWriter::ItemRowWriter(const std::vector<tools::types::ColumnInfo>& columns) {
  // By the path as written, where bytes that are not UTF-8 read as U+FFFD: paths that differ only
  // in such bytes are one key. Ascending byte order; later columns win.
  std::map<std::string, const tools::types::ColumnInfo*> column_by_path;
  for (const auto& column : columns) column_by_path[base::ValidUtf8(column.Path)] = &column;
  frame_ = 2;  // {}
  for (const auto& [path, column] : column_by_path) {
    const auto [slot, added] = slots_.try_emplace(column->Name, slots_.size());
    std::string key;
    base::AppendJsonString(key, column->Path);
    key += ':';
    frame_ += key.size() + 5;  // the key, null, a comma
    outputs_.push_back({std::move(key), slot->second});
  }
  // Columns of one name under several paths show its value once per path.
  std::vector<std::size_t> paths_of_slot(slots_.size());
  for (const Output& output : outputs_) {
    copies_ = std::max(copies_, ++paths_of_slot[output.slot]);
  }
  value_of_slot_.resize(slots_.size());
  output_of_slot_.resize(slots_.size());
  for (std::size_t k = 0; k < outputs_.size(); ++k) output_of_slot_[outputs_[k].slot] = k;
}

base::Result<std::size_t> ItemRowWriter::WriteRow(std::string_view text, std::size_t at,
                                                  std::size_t bound, WrittenText& out) {
  // Items of one document mostly list their members alike, and often in the order of the paths:
  // their values then go straight into the row. Where they do not, the row is written again. A
  // value shown under several paths is written once and copied, which takes the gathered way.
  if (copies_ == 1 && misses_ < kMostMisses) {
    char* w = out.Room(frame_ + ReencodedRoom(bound));
    if (const std::size_t end = WriteRowInPlace(text, at, w); end != 0) {
      out.CommitTo(w);
      return end;
    }
    ++misses_;
  }
  return WriteRowGathered(text, at, bound, out);
}

template <class Wanted>
std::size_t ItemRowWriter::ForEachWanted(std::string_view text, std::size_t at, Wanted wanted) {
  if (text[at] != '{') return at + 4;  // null
  std::size_t member = 0;
  std::size_t i = SkipWhitespace(text, at + 1);
  while (text[i] != '}') {
    std::size_t value_at = 0;
    if (const std::size_t slot = SlotOf(text, i, member++, value_at); slot != kUnwanted) {
      i = wanted(slot, value_at);
      if (i == 0) return 0;
    } else {
      i = ValueEnd(text, value_at).value();
    }
    i = SkipWhitespace(text, i);
    if (text[i] == ',') i = SkipWhitespace(text, i + 1);
  }
  return i + 1;
}

std::size_t ItemRowWriter::WriteRowInPlace(std::string_view text, std::size_t at, char*& out) {
  char* w = out;
  *w++ = '{';
  std::size_t next = 0;  // the output to write next
  // Nulls for the outputs before k.
  const auto up_to = [&](std::size_t k) {
    for (; next < k; ++next) {
      if (next > 0) *w++ = ',';
      const std::string& key = outputs_[next].key;
      w = base::PutJsonPiece(w, key);
      w = base::PutJsonPiece(w, "null");
    }
  };
  const std::size_t item_end =
      ForEachWanted(text, at, [&](std::size_t slot, std::size_t value_at) -> std::size_t {
        const std::size_t k = output_of_slot_[slot];
        // Its output was passed already: written as null, or from an earlier member of the name.
        if (k < next) return 0;
        up_to(k);
        if (k > 0) *w++ = ',';
        const std::string& key = outputs_[k].key;
        w = base::PutJsonPiece(w, key);
        next = k + 1;
        return WriteReencoded(text, value_at, w);
      });
  if (item_end == 0) return 0;
  up_to(outputs_.size());
  *w++ = '}';
  out = w;
  return item_end;
}

base::Result<std::size_t> ItemRowWriter::WriteRowGathered(std::string_view text, std::size_t at,
                                                          std::size_t bound, WrittenText& out) {
  for (auto& value : value_of_slot_) value = {0, 0};
  values_.Clear();
  char* const values = values_.Room(ReencodedRoom(bound));
  char* v = values;
  // A wanted value is re-encoded as it is passed, so that its text is walked once; of equal names
  // the later member wins.
  const std::size_t item_end = ForEachWanted(text, at, [&](std::size_t slot, std::size_t value_at) {
    const auto begin = static_cast<std::size_t>(v - values);
    const std::size_t value_end = WriteReencoded(text, value_at, v);
    value_of_slot_[slot] = {begin, static_cast<std::size_t>(v - values)};
    return value_end;
  });
  // The row's size, known before it is written, and how much of it copies values shown already.
  std::size_t size = frame_;
  for (const Output& output : outputs_) {
    const auto [begin, end] = value_of_slot_[output.slot];
    if (begin != end) size += end - begin - 4;  // the value in place of a null
  }
  const auto values_size = static_cast<std::size_t>(v - values);
  const std::size_t copied = size - std::min(size, frame_ + values_size);
  if (copied > kMostCopiedBytes) {
    return base::Fail(base::Error::New(
        fmt::format("its row takes {} bytes of copies of values shown under several paths, "
                    "more than {}",
                    copied, kMostCopiedBytes)));
  }
  char* const row = out.Room(size);
  char* w = row;
  *w++ = '{';
  for (std::size_t k = 0; k < outputs_.size(); ++k) {
    if (k > 0) *w++ = ',';
    const std::string& key = outputs_[k].key;
    w = base::PutJsonPiece(w, key);
    const auto [begin, end] = value_of_slot_[outputs_[k].slot];
    w = begin == end ? base::PutJsonPiece(w, "null") : base::PutJsonPiece(w, {values + begin, end - begin});
  }
  *w++ = '}';
  out.CommitTo(w);
  return item_end;
}

std::size_t ItemRowWriter::LookUpSlot(std::string_view text, std::size_t at, std::size_t member,
                                      std::size_t& value_at) {
  bool escaped = false;
  const std::size_t key_end = CheckedStringEnd(text, at, escaped);
  std::string_view name = text.substr(at + 1, key_end - at - 2);
  if (escaped) {
    key_.clear();
    (void)DecodeString(text.substr(at, key_end - at), key_);
    name = key_;
  }
  const std::size_t colon = SkipWhitespace(text, key_end);
  value_at = SkipWhitespace(text, colon + 1);
  const auto found = slots_.find(name);
  const std::size_t slot = found == slots_.end() ? kUnwanted : found->second;
  // Bounded by the widest item seen, which the document holds anyway.
  if (member >= last_members_.size()) last_members_.resize(member + 1);
  // In the room of the text it replaces.
  last_members_[member].head.assign(text.substr(at, colon + 1 - at));
  last_members_[member].slot = slot;
  return slot;
}

}  // namespace internal::file_json::plugin_service
