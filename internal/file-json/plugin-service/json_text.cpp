/*
 * Finds where JSON strings and values end, and resolves the escapes of a string. ValueEnd hands
 * strings to StringEnd, walks scalars to the next delimiter, and tries a block scan on objects and
 * arrays before going byte by byte. Failures come back as errors that carry a byte position;
 * nothing here keeps state between calls.
 */
#include "internal/file-json/plugin-service/json_text.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each digit shifts the value by one hexadecimal place: "00e9" gives 14 * 16 + 9 = 233. The length
// is tested first, so a cut-off escape gives -1.
long FourHex(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = HexValue(s[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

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

// `quoted` must hold both its quotes. Error positions count from the opening quote, hence the + 1
// on indexes into `s`. On failure `out` keeps what was appended before the fault.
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
    if (run_end + 1 >= s.size()) return SyntaxError("bad escape", run_end + 1);
    const char escape = s[run_end + 1];
    i = run_end + 2;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const long unit = FourHex(s, i);
        if (unit < 0) return SyntaxError("bad \\u escape", run_end + 1);
        i += 4;
        char32_t code = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate counts only with a low one right after it.
          const long low =
              (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') ? FourHex(s, i + 2) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          } else {
            code = 0xFFFD;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          code = 0xFFFD;
        }
        base::AppendUtf8(out, code);
        break;
      }
      default:
        return SyntaxError("bad escape", run_end + 1);
    }
  }
  return {};
}

}  // namespace internal::file_json::plugin_service
