/*
 * Turns an entry into one line by appending key=value pairs to a single string: time, level,
 * message, then the fields. Format changes neither the entry nor the formatter's options.
 */
#include "lib/log/text_formatter.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "lib/log/entry.h"
#include "lib/log/text_value.h"

namespace lib::log {
namespace {

void AppendPair(std::string& out, std::string_view key, std::string_view value) {
  // An empty string marks the first pair, so no separator is needed before it or after the last
  // one.
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  AppendTextValue(out, value);
}

}  // namespace

std::string FormatLocalDateTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

TextFormatter::TextFormatter() : TextFormatter(Options{}) {}

TextFormatter::TextFormatter(Options options) : options_(std::move(options)) {
  // Calling an empty std::function throws, so the default is filled in before Format can use it.
  if (!options_.format_time) options_.format_time = FormatLocalDateTime;
}

base::Result<std::string> TextFormatter::Format(Entry& entry) const {
  std::string out;
  out.reserve(256);
  AppendPair(out, options_.time_key,
             options_.format_time(entry.Time().value_or(std::chrono::system_clock::now())));
  AppendPair(out, options_.level_key, LevelName(entry.GetLevel()));
  if (!entry.Message().empty()) AppendPair(out, options_.message_key, entry.Message());

  // Fields keep their key unless it would clash with a fixed key; then they sort as renamed.
  std::vector<std::pair<std::string, const Value*>> fields;
  fields.reserve(entry.Data().size());
  for (const auto& [key, value] : entry.Data()) {
    const bool clashes =
        key == options_.time_key || key == options_.level_key || key == options_.message_key;
    fields.emplace_back(clashes ? "fields." + key : key, &value);
  }
  // Sorting follows renaming, so a field "time" is placed as "fields.time", between "error" and
  // "z". Comparison is by byte, which puts capitals before small letters.
  std::sort(fields.begin(), fields.end());
  std::string text;
  for (const auto& [key, value] : fields) {
    // Clearing lets one buffer serve all the fields in turn.
    text.clear();
    AppendValueText(text, *value);
    AppendPair(out, key, text);
  }
  out += '\n';
  return out;
}

}  // namespace lib::log
