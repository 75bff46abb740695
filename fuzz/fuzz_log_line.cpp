// The log line formatter: a message and fields of every kind from the input, written by the text
// formatter and read back. Parts are separated by NUL bytes: the message first, then fields as
// "<kind><key>=<value>" with kind s (text), e (error), i, u (integers), d (double: 8 raw bytes or
// decimal text), b (boolean) or n (duration in nanoseconds). Keys are written by code, never by
// clients, so their bytes are mapped onto the characters keys use.
//
// Invariant: the line is one line, and parsing its key=value pairs back (quoted values
// unescaped) gives exactly the fixed keys and the fields, sorted, with their texts.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "fuzz/fuzz_input.h"
#include "lib/log/entry.h"
#include "lib/log/logger.h"
#include "lib/log/text_formatter.h"
#include "lib/log/value.h"

namespace {

using lib::log::Entry;
using lib::log::Level;
using lib::log::Value;

constexpr std::string_view kTime = "2025-03-04 10:11:12";

std::string KeyOf(std::string_view raw) {
  static constexpr std::string_view kKeyChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.";
  std::string key;
  for (char c : raw) key += kKeyChars[static_cast<unsigned char>(c) % kKeyChars.size()];
  return key.empty() ? "k" : key;
}

template <class T>
T NumberOf(std::string_view text) {
  T value{};
  if (text.size() == sizeof(T)) {
    std::memcpy(&value, text.data(), sizeof(T));
  } else {
    std::from_chars(text.data(), text.data() + text.size(), value);
  }
  return value;
}

std::optional<Value> ValueOf(char kind, std::string_view text) {
  switch (kind) {
    case 's':
      return Value(text);
    case 'e':
      return Value(base::Error::New(std::string(text)));
    case 'i':
      return Value(NumberOf<std::int64_t>(text));
    case 'u':
      return Value(NumberOf<std::uint64_t>(text));
    case 'd':
      return Value(NumberOf<double>(text));
    case 'b':
      return Value(!text.empty() && (text[0] & 1) != 0);
    case 'n':
      return Value(std::chrono::nanoseconds(NumberOf<std::int64_t>(text)));
    default:
      return std::nullopt;
  }
}

// The record as emitting makes it, caught by a hook.
class Capture final : public lib::log::Hook {
 public:
  std::vector<Level> Levels() const override { return lib::log::AllLevels(); }
  base::Error Fire(Entry& entry) override {
    captured = entry;
    return {};
  }
  std::optional<Entry> captured;
};

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::uint32_t Hex(std::string_view digits) {
  std::uint32_t value = 0;
  FUZZ_CHECK(std::from_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr ==
             digits.data() + digits.size());
  return value;
}

// Reads a quoted value starting after its opening quote; returns the position after the closing
// quote.
std::size_t Unquote(std::string_view line, std::size_t i, std::string& value) {
  static constexpr std::string_view kLetters = "abfnrtv";
  static constexpr std::string_view kControls = "\a\b\f\n\r\t\v";
  for (;;) {
    FUZZ_CHECK(i < line.size());
    const char c = line[i++];
    if (c == '"') return i;
    if (c != '\\') {
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
      value += c;
      continue;
    }
    FUZZ_CHECK(i < line.size());
    const char e = line[i++];
    if (e == '"' || e == '\\') {
      value += e;
    } else if (const std::size_t at = kLetters.find(e); at != std::string_view::npos) {
      value += kControls[at];
    } else {
      const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
      FUZZ_CHECK(digits != 0 && i + digits <= line.size());
      const std::uint32_t code = Hex(line.substr(i, digits));
      i += digits;
      if (e == 'x') {
        value += static_cast<char>(code);
      } else {
        AppendUtf8(value, code);
      }
    }
  }
}

std::vector<std::pair<std::string, std::string>> ParseLine(std::string_view line) {
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  line.remove_suffix(1);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!pairs.empty()) {
      FUZZ_CHECK(line[i] == ' ');
      ++i;
    }
    const std::size_t eq = line.find('=', i);
    FUZZ_CHECK(eq != std::string_view::npos);
    std::string key(line.substr(i, eq - i));
    std::string value;
    i = eq + 1;
    if (i < line.size() && line[i] == '"') {
      i = Unquote(line, i + 1, value);
    } else {
      const std::size_t end = std::min(line.find(' ', i), line.size());
      value = line.substr(i, end - i);
      i = end;
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::Split(fuzz::AsText(data, size), '\0');
  const std::string message(parts[0]);
  lib::log::Fields fields;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    const std::string_view pair = parts[i].substr(1);
    const std::size_t eq = std::min(pair.find('='), pair.size());
    std::optional<Value> value = ValueOf(parts[i][0], pair.substr(std::min(eq + 1, pair.size())));
    if (value) fields.insert_or_assign(KeyOf(pair.substr(0, eq)), std::move(*value));
  }
  // Error to trace: the levels that neither end the process nor throw.
  const Level level = static_cast<Level>(2 + size % 5);

  auto logger = std::make_shared<lib::log::Logger>();
  auto capture = std::make_shared<Capture>();
  logger->SetLevel(6);
  logger->ReplaceHooks({capture});
  Entry(logger).WithFields(fields).Log(level, message);
  logger->ReplaceHooks({});
  FUZZ_CHECK(capture->captured.has_value());
  Entry record = std::move(*capture->captured);

  const lib::log::TextFormatter formatter(
      {.format_time = [](std::chrono::system_clock::time_point) { return std::string(kTime); }});
  const base::Result<std::string> line = formatter.Format(record);
  FUZZ_CHECK(line.has_value());
  FUZZ_CHECK(line->find('\n') == line->size() - 1);

  std::vector<std::pair<std::string, std::string>> expected = {
      {"time", std::string(kTime)}, {"logLevel", std::string(lib::log::LevelName(level))}};
  if (!message.empty()) expected.emplace_back("message", message);
  std::vector<std::pair<std::string, std::string>> sorted;
  for (const auto& [key, value] : fields) {
    const bool clashes = key == "time" || key == "logLevel" || key == "message";
    sorted.emplace_back(clashes ? "fields." + key : key, lib::log::ValueText(value));
  }
  std::sort(sorted.begin(), sorted.end());
  expected.insert(expected.end(), sorted.begin(), sorted.end());
  FUZZ_CHECK(ParseLine(*line) == expected);

  // Finite doubles are written in a form that reads back as the same number.
  for (const auto& [key, value] : fields) {
    if (const double* d = std::get_if<double>(&value.variant()); d && std::isfinite(*d)) {
      const std::string text = lib::log::ValueText(value);
      double back = 0;
      const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
      FUZZ_CHECK(read.ec == std::errc() && read.ptr == text.data() + text.size());
      FUZZ_CHECK(back == *d);
    }
  }
  return 0;
}
