/*
 * Implements the text modifiers and the table that finds them by name. Struct walks a record and
 * hands Apply each member's modifier list with pointers to the strings it holds; Apply runs the
 * modifiers one after another in place, so each sees the result of the one before. Snake and Camel
 * rebuild the text from Words, which drops the separators.
 */
#include "lib/validator/sanitizer.h"

#include <fmt/format.h>

#include "base/ascii.h"

namespace lib::validator {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes outside ASCII count as letters.
bool IsWordByte(char c) {
  // The cast matters where char is signed: there bytes from 0x80 up are negative and would fail
  // the comparison.
  return IsUpper(c) || IsLower(c) || IsDigit(c) || static_cast<unsigned char>(c) >= 0x80;
}

void TrimLeft(std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  text.erase(0, start);
}

void TrimRight(std::string& text) {
  while (!text.empty() && IsSpace(text.back())) text.pop_back();
}

void Trim(std::string& text) {
  TrimRight(text);
  TrimLeft(text);
}

void LowerCase(std::string& text) {
  for (char& c : text) c = base::ToLowerAscii(c);
}

void UpperCase(std::string& text) {
  for (char& c : text) c = base::ToUpperAscii(c);
}

void Title(std::string& text) {
  bool word_start = true;
  for (char& c : text) {
    if (word_start) c = base::ToUpperAscii(c);
    word_start = !IsWordByte(c);
  }
}

// The words of `text`, as described in the header.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsWordByte(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      word.clear();
      continue;
    }
    if (!word.empty() && IsUpper(c)) {
      const char previous = word.back();
      const bool next_lower = i + 1 < text.size() && IsLower(text[i + 1]);
      // In "HTTPServer" the 'S' follows an upper-case letter and precedes 'e', so "HTTP" ends
      // there. The second 'T' precedes another 'T' and stays in the run.
      if (IsLower(previous) || IsDigit(previous) || (IsUpper(previous) && next_lower)) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    word += c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void Snake(std::string& text) {
  std::string out;
  for (std::string& word : Words(text)) {
    if (!out.empty()) out += '_';
    LowerCase(word);
    out += word;
  }
  text = std::move(out);
}

void Camel(std::string& text) {
  std::string out;
  for (std::string& word : Words(text)) {
    LowerCase(word);
    // Words yields no empty word, so `out` is empty for the first word only and front() is valid.
    if (!out.empty()) word.front() = base::ToUpperAscii(word.front());
    out += word;
  }
  text = std::move(out);
}

}  // namespace

Sanitizer::Sanitizer()
    : modifiers_{{"trim", Trim},       {"ltrim", TrimLeft},  {"rtrim", TrimRight},
                 {"lcase", LowerCase}, {"ucase", UpperCase}, {"title", Title},
                 {"snake", Snake},     {"camel", Camel}} {}

base::Error Sanitizer::Apply(const std::string& path, std::string_view mods,
                             const std::vector<std::string*>& texts) const {
  while (!mods.empty()) {
    const std::size_t comma = mods.find(',');
    const std::string_view name = mods.substr(0, comma);
    mods.remove_prefix(comma == std::string_view::npos ? mods.size() : comma + 1);
    // Skips the gap in "trim,,lcase". Blanks are not trimmed, so "trim, lcase" looks up " lcase"
    // and fails.
    if (name.empty()) continue;
    const auto modifier = modifiers_.find(name);
    // Modifiers listed before the unknown one have already changed the texts by now.
    if (modifier == modifiers_.end()) {
      return base::Error::New(fmt::format("sanitizer: unknown modifier {} on {}", name, path));
    }
    for (std::string* text : texts) modifier->second(*text);
  }
  return {};
}

}  // namespace lib::validator
