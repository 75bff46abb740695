#pragma once

// Checking a source document as JSON with the parser, span by span: the values of the root
// object's members, and the items in windows of about 128 KiB, each read as a list of its own
// so that the parser's index covers a window, not the document. Checks only read the document:
// other threads read it meanwhile, and the download may still be writing past what they read.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/work_pool.h"

namespace internal::file_json::plugin_service {

// Items are checked and rendered in windows of about this size, so that a parser's index covers a
// window, not the document.
inline constexpr std::size_t kWindowBytes = 128 * 1024;

class SpanChecker {
 public:
  // Checks spans of the text at `text`, of which `readable` bytes may be read (the parser reads
  // past a span's end). `repaired`: the strings have been repaired already, so a string the parser
  // refuses is a fault. The parser's working memory is borrowed for each check from a few kept for
  // the process, so a checker costs nothing until it checks.
  SpanChecker(const char* text, std::size_t readable, bool repaired)
      : text_(text), readable_(readable), repaired_(repaired) {}

  // Checks the one value, with whitespace around it, in [from, to). A fault is reported at `at`,
  // or where the parser found it.
  base::Error CheckValue(std::size_t from, std::size_t to, std::size_t at);
  // Checks the elements between the separators at `open` and `close` as a list: on a copy, with
  // brackets in place of the separators.
  base::Error CheckItems(std::size_t open, std::size_t close);

  // The parser's working memory, kept from check to check.
  struct Parsers;

 private:
  // Bytes to parse, readable `readable` bytes past `data`, that stand at `at` in the text.
  struct Span {
    const char* data;
    std::size_t size;
    std::size_t readable;
    std::size_t at;
  };

  base::Error Check(Parsers& parsers, const Span& span);
  base::Error CheckNumbers(Parsers& parsers, const Span& span);

  const char* const text_;
  const std::size_t readable_;
  const bool repaired_;
};

// Whether a check failed only on strings the platform reads with U+FFFD in place (bytes that are
// not UTF-8, an escaped surrogate without its pair): the document is then repaired and checked
// again.
bool NeedsRepair(const base::Error& err);

// Checks windows of items on the pool while the caller goes on finding the next ones, and skips
// those after a window that failed.
class WindowChecks {
 public:
  // The text and its readable bytes as SpanChecker takes them.
  WindowChecks(const char* text, std::size_t readable, bool repaired, base::WorkPool& pool);
  // Drops the checks no thread has begun and waits for the others.
  ~WindowChecks();
  WindowChecks(const WindowChecks&) = delete;
  WindowChecks& operator=(const WindowChecks&) = delete;

  // The window of items between the separators at `open` and `close` is complete. Returns its
  // ordinal: windows are counted from 0 in the order found.
  std::size_t Found(std::size_t open, std::size_t close);

  struct Failure {
    std::size_t ordinal;
    base::Error err;
  };
  // Waits for every check, running here those no pool thread has begun: the first window that
  // failed, if any. Throws what a check threw.
  std::optional<Failure> Finish();

 private:
  void Check(std::size_t ordinal, std::size_t open, std::size_t close);

  const char* const text_;
  const std::size_t readable_;
  const bool repaired_;
  base::WorkPool& pool_;
  std::vector<base::PoolTask> checks_;  // by ordinal
  // The lowest ordinal of a window that failed so far: later windows need no check.
  std::atomic<std::size_t> failed_ordinal_ = static_cast<std::size_t>(-1);
  std::mutex mu_;
  std::optional<Failure> failure_;  // guarded by mu_: the lowest that failed
};

}  // namespace internal::file_json::plugin_service
