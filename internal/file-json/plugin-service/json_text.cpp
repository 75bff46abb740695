#include "internal/file-json/plugin-service/json_text.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "base/json_escape.h"
#include "base/utf8.h"
#include "internal/file-json/plugin-service/block_scan.h"

namespace internal::file_json::plugin_service {
namespace {

// Indexed by unsigned char, so bytes from 0x80 up cannot become negative indexes.
constexpr std::array<bool, 256> MakeTable(std::string_view chars) {
  std::array<bool, 256> table{};
  for (char c : chars) table[static_cast<unsigned char>(c)] = true;
  return table;
}

// What ends a scalar: a delimiter, whitespace, or the start of something else.
constexpr auto kScalarEnd = MakeTable(",:]}[{\" \t\r\n");
// What matters inside a container.
constexpr auto kStructural = MakeTable("\"[]{}");

}  // namespace

base::Error SyntaxError(std::string_view what, std::size_t at) {
  return base::Error::New(fmt::format("{} at byte {}", what, at));
}

// In "a\"b" starting at 0, the quote at 3 follows one backslash and is passed over; the one at 5
// closes the string, so 6 is returned. Counting backslashes stops at the opening quote.
base::Result<std::size_t> StringEnd(std::string_view text, std::size_t at) {
  std::size_t from = at + 1;
  for (;;) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (found == nullptr) return base::Fail(SyntaxError("unterminated string", at));
    const std::size_t quote = static_cast<const char*>(found) - text.data();
    // The quote is escaped when an odd number of backslashes stands right before it.
    std::size_t backslashes = 0;
    while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

base::Result<std::size_t> ValueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return base::Fail(SyntaxError("unexpected end of input", at));
  const char first = text[at];
  if (first == '"') return StringEnd(text, at);
  if (first != '{' && first != '[') {
    std::size_t end = at;
    while (end < text.size() && !kScalarEnd[static_cast<unsigned char>(text[end])]) ++end;
    // Nothing was consumed, so a delimiter such as ',' or ']' stands where a value should start.
    if (end == at) return base::Fail(SyntaxError(fmt::format("unexpected '{}'", first), at));
    return end;
  }
  // 0 can stand for "no end found", as a real end lies at least two bytes after `at`.
  if (const std::size_t end = ContainerEndByBlocks(text, at); end != 0) return end;
  // Byte by byte, which also names what is wrong.
  std::size_t depth = 0;
  std::size_t i = at;
  while (i < text.size()) {
    const char c = text[i];
    if (!kStructural[static_cast<unsigned char>(c)]) {
      ++i;
      continue;
    }
    if (c == '"') {
      // Strings are passed over whole, so brackets inside them do not count.
      auto end = StringEnd(text, i);
      if (!end) return end;
      i = *end;
      continue;
    }
    // Only depth is counted, not which bracket closes which; that is left to the validator. The
    // byte at `at` opens the container, so depth is at least 1 before the first decrement.
    if (c == '{' || c == '[') {
      ++depth;
    } else if (--depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return base::Fail(SyntaxError(first == '{' ? "unclosed object" : "unclosed array", at));
}

base::Error DecodeString(std::string_view quoted, std::string& out) {
  const std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t plain = s.find('\\', i);
    const std::size_t run_end = plain == std::string_view::npos ? s.size() : plain;
    for (std::size_t k = i; k < run_end; ++k) {
      if (static_cast<unsigned char>(s[k]) < 0x20) {
        return SyntaxError("control character in string", k + 1);
      }
    }
    out.append(s.data() + i, run_end - i);
    if (run_end == s.size()) break;
    const base::JsonEscape escape = base::ReadJsonEscape(s, run_end);
    if (escape.length == 0) {
      const bool unicode = run_end + 1 < s.size() && s[run_end + 1] == 'u';
      return SyntaxError(unicode ? "bad \\u escape" : "bad escape", run_end + 1);
    }
    base::AppendUtf8(out, escape.code);
    i = run_end + escape.length;
  }
  return {};
}

}  // namespace internal::file_json::plugin_service
