#include "internal/file-json/plugin-service/row_builder.h"

#include <map>
#include <utility>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/transcoder.h"

namespace internal::file_json::plugin_service {

RowBuilder::RowBuilder(const std::vector<tools::types::ColumnInfo>& columns) {
  // By the path as written, where bytes that are not UTF-8 read as U+FFFD: paths that differ only
  // in such bytes are one key. Ascending byte order; later columns win.
  std::map<std::string, const tools::types::ColumnInfo*> column_by_path;
  for (const auto& column : columns) column_by_path[base::ValidUtf8(column.Path)] = &column;
  for (const auto& [path, column] : column_by_path) {
    const auto [slot, added] = slots_.try_emplace(column->Name, slots_.size());
    std::string key;
    base::AppendJsonString(key, column->Path);
    key += ':';
    outputs_.push_back({std::move(key), slot->second});
  }
  values_.resize(slots_.size());
}

std::size_t RowBuilder::AppendRow(std::string_view text, std::size_t at, std::string& out) {
  for (std::string& value : values_) value.clear();
  std::size_t item_end = at + 4;  // null
  std::size_t i = at;
  if (text[i] == '{') {
    std::size_t member = 0;
    i = SkipWhitespace(text, i + 1);
    while (text[i] != '}') {
      const std::size_t key_end = StringEnd(text, i).value();
      std::string_view name = text.substr(i + 1, key_end - i - 2);
      if (name.find('\\') != std::string_view::npos) {
        key_.clear();
        (void)DecodeString(text.substr(i, key_end - i), key_);
        name = key_;
      }
      const std::size_t value_at = SkipWhitespace(text, SkipWhitespace(text, key_end) + 1);
      // A wanted value is re-encoded as it is passed, so that its text is walked once.
      if (const std::size_t slot = SlotOf(member++, name); slot != kUnwanted) {
        std::string& value = values_[slot];
        value.clear();  // equal names: the later member wins
        i = AppendReencoded(text, value_at, value);
      } else {
        i = ValueEnd(text, value_at).value();
      }
      i = SkipWhitespace(text, i);
      if (text[i] == ',') i = SkipWhitespace(text, i + 1);
    }
    item_end = i + 1;
  }
  out += '{';
  for (std::size_t k = 0; k < outputs_.size(); ++k) {
    if (k > 0) out += ',';
    out += outputs_[k].key;
    const std::size_t slot = outputs_[k].slot;
    out += values_[slot].empty() ? std::string_view("null") : std::string_view(values_[slot]);
  }
  out += '}';
  return item_end;
}

std::size_t RowBuilder::SlotOf(std::size_t member, std::string_view name) {
  if (member < last_members_.size() && last_members_[member].first == name) {
    return last_members_[member].second;
  }
  const auto found = slots_.find(name);
  const std::size_t slot = found == slots_.end() ? kUnwanted : found->second;
  // Bounded by the widest item seen, which the document holds anyway.
  if (member >= last_members_.size()) last_members_.resize(member + 1);
  last_members_[member].first.assign(name);  // in the room of the name it replaces
  last_members_[member].second = slot;
  return slot;
}

}  // namespace internal::file_json::plugin_service
