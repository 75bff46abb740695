#pragma once

// A document's bytes as a download lands them, for a walk that reads them meanwhile on another
// thread. The download writes into one buffer that stays where it is while the walk may read it;
// the walk sees what has arrived short of the last kHeld bytes (a parser that checks a window
// reads that far past the window's end) and waits where it needs more. A text that is there whole
// from the start is complete at once, and the walk never waits on it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/error.h"

namespace internal::file_json::plugin_service {

// The download failed, or its text moved: what the walk found so far is of no use.
inline const base::Error kArrivalAbandoned = base::Error::New("the download was abandoned");

class ArrivingText {
 public:
  static constexpr std::size_t kHeld = 64;
  // The walk waits for at least this many more bytes at a time: a wake costs more than a walk of
  // a few items.
  static constexpr std::size_t kLeastGrowth = 64 * 1024;

  // A text still to arrive, which one walk will read.
  explicit ArrivingText(std::size_t least_growth = kLeastGrowth) : least_growth_(least_growth) {}
  // A text there whole: `size` bytes at `data`, of which `readable` may be read (the text and the
  // room past it).
  ArrivingText(char* data, std::size_t size, std::size_t readable);
  ArrivingText(const ArrivingText&) = delete;
  ArrivingText& operator=(const ArrivingText&) = delete;

  // The download's side. The first `size` bytes at `data` have arrived; the `readable` bytes at
  // `data` stay where they are until End or Abandon.
  void Arrived(char* data, std::size_t size, std::size_t readable);
  // Nothing more comes: the text is the `size` bytes at `data`, as Arrived takes them.
  void End(char* data, std::size_t size, std::size_t readable);
  // The download failed, or the buffer is about to move or be freed: the walk stops at its next
  // wait, and this waits until the walk has let go of the buffer (Leave).
  void Abandon();

  // The walk's side; its own view, changed only by WaitFor.
  std::string_view View() const { return view_; }
  bool Complete() const { return complete_; }
  // The buffer, and how many bytes of it may be read; null until something has arrived.
  char* data() const { return data_; }
  std::size_t readable() const { return readable_; }
  // Waits for more after a step that read from `from` to the end of the view and could not tell
  // its answer: until the view has grown by half as much as that (and by the least growth), or the
  // text is complete, so that a long value is read anew only a few times. Fails with
  // kArrivalAbandoned once the download was abandoned.
  [[nodiscard]] base::Error WaitForMore(std::size_t from);
  // Work for the walk's thread while it waits for bytes, a piece at a time: `piece` does one and
  // says whether there was one. Empty: none. The walk's side, like WaitForMore.
  void WhileWaiting(std::function<bool()> piece) { while_waiting_ = std::move(piece); }
  // The walk reads the buffer no more.
  void Leave();

 private:
  const std::size_t least_growth_;
  // The walk's snapshot.
  std::string_view view_;
  bool complete_ = false;
  char* data_ = nullptr;
  std::size_t readable_ = 0;
  std::function<bool()> while_waiting_;

  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  char* arrived_data_ = nullptr;
  std::size_t arrived_readable_ = 0;
  std::size_t arrived_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
  bool left_ = false;
  std::size_t wanted_ = 0;  // the download wakes the walk once this many bytes are there
};

}  // namespace internal::file_json::plugin_service
