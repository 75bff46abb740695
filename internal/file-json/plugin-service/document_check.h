#pragma once

// Checking a source document as JSON with the parser, span by span: the values of the root
// object's members, and the items in windows of a few hundred KiB, each read as a list of its own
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
  // `repaired`: the strings have been repaired already, so a string the parser refuses is a fault.
  SpanChecker(PaddedBuffer& text, bool repaired);
  ~SpanChecker();
  SpanChecker(const SpanChecker&) = delete;
  SpanChecker& operator=(const SpanChecker&) = delete;

  // Checks the elements between the separators at `open` and `close`, written over with brackets
  // meanwhile (where they are not brackets already), so that the span reads as a list.
  base::Error CheckList(std::size_t open, std::size_t close);

 private:
  struct Parsers;

  base::Error Check(std::size_t begin, std::size_t end);
  base::Error CheckNumbers(std::size_t begin, std::size_t end);

  PaddedBuffer& text_;
  const bool repaired_;
  std::unique_ptr<Parsers> parsers_;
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
  WindowChecks(PaddedBuffer& text, bool repaired);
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
  // Waits for the checks of the windows found: the first that failed, if any. A first window no
  // thread took is checked with the caller's `checker`.
  std::optional<Failure> Finish(SpanChecker& checker);

 private:
  struct Window {
    std::size_t ordinal;
    std::size_t open;
    std::size_t close;
  };

  void Check(const Window& window);
  void Run();

  PaddedBuffer& text_;
  const bool repaired_;
  std::optional<Window> first_;  // until the second window is found
  std::size_t found_ = 0;
  std::optional<Failure> failure_;  // written by whoever checks, read after the thread ends
  std::atomic<bool> stopped_ = false;
  base::Channel<Window> windows_{64};
  std::thread thread_;  // started by the second window
};

}  // namespace internal::file_json::plugin_service
