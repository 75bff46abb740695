#include "internal/file-json/plugin-service/text_cursor.h"

namespace internal::file_json::plugin_service {

Reading<base::Result<std::size_t>> TextCursor::EndOfValue::operator()(std::string_view text) const {
  base::Result<std::size_t> end = plugin_service::ValueEnd(text, from);
  if (!end) return {std::move(end), text.size()};
  // A scalar ends where a delimiter stands, which was looked at; a string or container with its
  // last byte.
  const char first = text[from];
  const bool scalar = first != '"' && first != '{' && first != '[';
  const std::size_t looked_at = scalar ? *end : *end - 1;
  return {std::move(end), looked_at};
}

Reading<base::Result<std::size_t>> TextCursor::EndOfString::operator()(
    std::string_view text) const {
  base::Result<std::size_t> end = plugin_service::StringEnd(text, from);
  const std::size_t looked_at = end ? *end - 1 : text.size();
  return {std::move(end), looked_at};
}

}  // namespace internal::file_json::plugin_service
