#pragma once

// Checking a source document as JSON with the parser, span by span: the values of the root
// object's members, and the items in windows of about 128 KiB, each read as a list of its own
// so that the parser's index covers a window, not the document.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>

#include "base/channel.h"
#include "base/error.h"
#include "internal/file-json/plugin-service/padded_buffer.h"

namespace internal::file_json::plugin_service {

class SpanChecker {
 public:
  // Checks spans of the text at `text`, of which `readable` bytes may be read (the parser reads
  // past a span's end). `repaired`: the strings have been repaired already, so a string the parser
  // refuses is a fault.
  SpanChecker(char* text, std::size_t readable, bool repaired);
  ~SpanChecker();
  SpanChecker(const SpanChecker&) = delete;
  SpanChecker& operator=(const SpanChecker&) = delete;

  // Checks the elements between the separators at `open` and `close`, written over with brackets
  // meanwhile (where they are not brackets already), so that the span reads as a list.
  base::Error CheckList(std::size_t open, std::size_t close);
  // The same on a copy of the elements, leaving the text untouched: for a span whose separators
  // another thread's check may be writing over.
  base::Error CheckListCopied(std::size_t open, std::size_t close);

 private:
  struct Parsers;
  // Bytes to parse, readable `readable` bytes past `data`, that stand at `at` in the text.
  struct Span {
    const char* data;
    std::size_t size;
    std::size_t readable;
    std::size_t at;
  };

  base::Error Check(const Span& span);
  base::Error CheckNumbers(const Span& span);

  char* const text_;
  const std::size_t readable_;
  const bool repaired_;
  std::unique_ptr<Parsers> parsers_;
  PaddedBuffer copy_;  // for CheckListCopied
};

// Whether a check failed only on strings the platform reads with U+FFFD in place (bytes that are
// not UTF-8, an escaped surrogate without its pair): the document is then repaired and checked
// again.
bool NeedsRepair(const base::Error& err);

// Checks windows of items on a thread of its own while the caller goes on finding the next ones,
// in the order they are found, and stops at the first that fails. The first window is kept for
// the caller's own thread, so that a small document costs no thread. The caller does not touch
// a window's separators once it has handed the window over.
class WindowChecks {
 public:
  // The text and its readable bytes as SpanChecker takes them.
  WindowChecks(char* text, std::size_t readable, bool repaired);
  // Stops the checks and waits for them.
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
  // Checks one window no thread has taken yet with the caller's `checker`, if there is one, and
  // says whether there was: the caller's thread helps while it has nothing else to do.
  bool HelpOnce(SpanChecker& checker);
  // Checks the windows no thread has taken yet with the caller's `checker`, beside the thread, and
  // waits for the thread: the first window that failed, if any.
  std::optional<Failure> Finish(SpanChecker& checker);

 private:
  struct Window {
    std::size_t ordinal;
    std::size_t open;
    std::size_t close;
  };

  // Checks the windows handed over until there are none, skipping those after a window that
  // failed; the first of its own that failed goes to `failure`. The caller's checks, beside the
  // thread's, read copies: neighbouring windows share a separator, which a check writes over.
  void CheckAll(SpanChecker& checker, bool copied, std::optional<Failure>& failure);
  void Check(const Window& window, SpanChecker& checker, bool copied,
             std::optional<Failure>& failure);
  void Run();

  char* const text_;
  const std::size_t readable_;
  const bool repaired_;
  std::optional<Window> first_;  // until the second window is found
  std::size_t found_ = 0;
  std::optional<Failure> thread_failure_;  // the thread's, read after it ends
  std::optional<Failure> caller_failure_;  // of the caller's checks
  // The lowest ordinal of a window that failed so far: later windows need no check.
  std::atomic<std::size_t> failed_ordinal_ = static_cast<std::size_t>(-1);
  std::atomic<bool> stopped_ = false;
  // The walk never waits for the checks: a window found is a few words, and the walk, done
  // sooner, goes on to check windows itself. Bounded by the windows of a document of 128 GiB.
  base::Channel<Window> windows_{std::size_t{1} << 20};
  std::thread thread_;  // started by the second window
};

}  // namespace internal::file_json::plugin_service
