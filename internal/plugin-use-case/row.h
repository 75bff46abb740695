#pragma once

// One row of an exported table as the writer takes it: the JSON text of each value, one per
// column in column order, already written the way the export document writes values (the house
// encoding of base/json_writer.h, objects with their keys in ascending byte order). The decoder
// encodes a row while it reads it, so the writer only places texts and no value is ever built
// for the usual row.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace internal::plugin_use_case {

// A row's value texts where they already lie: in a Row, or where an encoder has just written them.
class RowView {
 public:
  // The values' texts back to back in `text`, and where each ends in it.
  RowView(std::string_view text, std::span<const std::size_t> ends) : text_(text), ends_(ends) {}

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return text_.substr(begin, ends_[i] - begin);
  }
  // Every value's text together.
  std::size_t TextSize() const { return text_.size(); }

 private:
  std::string_view text_;
  std::span<const std::size_t> ends_;
};

class Row {
 public:
  Row() = default;
  // A row of these value texts.
  Row(std::initializer_list<std::string_view> values) {
    for (std::string_view value : values) {
      text_.append(value);
      EndValue();
    }
  }

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const { return View()[i]; }
  RowView View() const { return {text_, ends_}; }
  // Empties the row and keeps its room.
  void clear() {
    text_.clear();
    ends_.clear();
  }

  // Building: the next value's text is appended to Out() and closed with EndValue().
  std::string& Out() { return text_; }
  void EndValue() { ends_.push_back(text_.size()); }
  // Or all at once: the values' texts back to back, and where each ends in `text`.
  void Assign(std::string_view text, std::span<const std::size_t> ends) {
    text_.assign(text);
    ends_.assign(ends.begin(), ends.end());
  }

  bool operator==(const Row&) const = default;

 private:
  std::string text_;               // every value's text, back to back
  std::vector<std::size_t> ends_;  // where each value's text ends in text_
};

}  // namespace internal::plugin_use_case
