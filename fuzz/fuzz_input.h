#pragma once

// What the fuzz targets share: splitting an input into parts, and a check that stops the run with
// a message when an invariant fails (libFuzzer then keeps the input that broke it).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of `text` between `separator`s; `max_parts` - 1 splits at most, the last part keeps
// the rest.
inline std::vector<std::string_view> Split(std::string_view text, char separator,
                                           std::size_t max_parts = static_cast<std::size_t>(-1)) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  // Standard output: targets whose code logs to standard error run with it closed.
  std::printf("%s:%d: invariant broken: %s\n", file, line, what);
  std::fflush(stdout);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(__FILE__, __LINE__, #condition))
