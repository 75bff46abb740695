#pragma once

// A document's bytes as a download lands them, for a walk that reads them meanwhile. The download
// writes into one buffer that stays where it is while the walk may read it; the walk sees what
// has arrived short of the last kHeld bytes (a parser that checks a window reads that far past the
// window's end). The walk is a coroutine: where it needs bytes that have not arrived, it suspends
// (co_await text.More(from)), and the download has it run on, on the pool, once they have. So a
// walk that waits for the network holds no thread. A text that is there whole from the start is
// complete at once, and its walk never suspends.

#include <coroutine>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "base/work_pool.h"

namespace internal::file_json::plugin_service {

// The download failed, or its text moved: what the walk found so far is of no use.
inline const base::Error kArrivalAbandoned = base::Error::New("the download was abandoned");

class ArrivingText {
 public:
  static constexpr std::size_t kHeld = 64;
  // The walk waits for at least this many more bytes at a time: a run on the pool costs more than
  // a walk of a few items.
  static constexpr std::size_t kLeastGrowth = 64 * 1024;

  // A text still to arrive, whose walk runs on `pool`.
  explicit ArrivingText(base::WorkPool& pool, std::size_t least_growth = kLeastGrowth)
      : pool_(&pool), least_growth_(least_growth) {}
  // A text there whole: `size` bytes at `data`, of which `readable` may be read (the text and the
  // room past it).
  ArrivingText(const char* data, std::size_t size, std::size_t readable);
  ArrivingText(const ArrivingText&) = delete;
  ArrivingText& operator=(const ArrivingText&) = delete;

  // The download's side, one thread.
  // Runs the walk `walk` (the outermost coroutine reading this text) on the pool, and again each
  // time it suspended for bytes that have since arrived. Called once, before anything arrives, for
  // a text still to arrive (a text there whole is walked by resuming the walk once).
  void StartWalk(std::coroutine_handle<> walk);
  // The first `size` bytes at `data` have arrived; the `readable` bytes at `data` stay where they
  // are until End or Abandon.
  void Arrived(const char* data, std::size_t size, std::size_t readable);
  // Nothing more comes: the text is the `size` bytes at `data`, as Arrived takes them.
  void End(const char* data, std::size_t size, std::size_t readable);
  // The download failed, or the buffer is about to move or be freed: the walk ends at its next
  // wait, and this waits until it has ended, so that nothing reads the buffer any more.
  void Abandon();
  // Waits until the walk has ended, after End or Abandon; runs it here where no pool thread has
  // taken it. Throws what running it threw.
  void AwaitWalk();

  // The walk's side; its own view, changed only by More.
  std::string_view View() const { return view_; }
  bool Complete() const { return complete_; }
  // The buffer, and how many bytes of it may be read; null until something has arrived.
  const char* data() const { return data_; }
  std::size_t readable() const { return readable_; }

  // Awaited after a step that read from `from` to the end of the view and could not tell its
  // answer: goes on once the view has grown by half as much as that (and by the least growth), so
  // that a long value is read anew only a few times, or once the text is complete. Gives
  // kArrivalAbandoned once the download was abandoned.
  class [[nodiscard]] MoreBytes {
   public:
    MoreBytes(ArrivingText& text, std::size_t from) : text_(text), from_(from) {}
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> walk);
    base::Error await_resume();

   private:
    ArrivingText& text_;
    const std::size_t from_;
  };
  MoreBytes More(std::size_t from) { return MoreBytes(*this, from); }

 private:
  // Whether the walk may go on (holding mu_), having asked for `wanted_` bytes.
  bool ReadyLocked() const;
  std::size_t VisibleLocked() const;
  // Runs the suspended walk on, if it may, on the pool.
  void ResumeIfReady(std::unique_lock<std::mutex>& lock);

  base::WorkPool* const pool_ = nullptr;  // none for a text there whole: its walk never waits
  const std::size_t least_growth_ = kLeastGrowth;
  // The walk's snapshot.
  std::string_view view_;
  bool complete_ = false;
  const char* data_ = nullptr;
  std::size_t readable_ = 0;

  base::PoolTask run_;  // the walk's latest run; the download's side

  std::mutex mu_;
  // Guarded by mu_.
  const char* arrived_data_ = nullptr;
  std::size_t arrived_readable_ = 0;
  std::size_t arrived_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
  std::size_t wanted_ = 0;           // bytes the suspended walk waits for
  std::coroutine_handle<> waiting_;  // the walk, while it waits for them
};

}  // namespace internal::file_json::plugin_service
