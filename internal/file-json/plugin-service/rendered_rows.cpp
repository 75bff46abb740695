/*
 * Renders a document's windows into comma-separated rows on a ring of slots, each with its own
 * writer and output. The constructor fills the ring; Next takes windows in order and, on the
 * following call, gives the used slot to the next window. A window too long for one piece is
 * continued on the caller's thread with a separate writer, since its slot is already busy again.
 */
#include "internal/file-json/plugin-service/rendered_rows.h"

#include <fmt/format.h>

#include <algorithm>

namespace internal::file_json::plugin_service {

RenderedRows::RenderedRows(const base::Context& ctx, const JSONScheme& document,
                           const std::vector<tools::types::ColumnInfo>& columns,
                           base::WorkPool& pool)
    : ctx_(ctx), document_(document), pool_(pool), own_writer_(columns) {
  const std::size_t ahead = WindowsAhead(pool.Threads(), document_.Windows());
  // The tasks keep references to their slots, so all slots are in place before the first task is
  // posted and the vector does not grow afterwards.
  slots_.reserve(ahead);
  for (std::size_t k = 0; k < ahead; ++k) slots_.emplace_back(columns);
  for (std::size_t k = 0; k < ahead; ++k) HandToPool(posted_++);
}

std::size_t RenderedRows::WindowsAhead(std::size_t pool_threads, std::size_t windows) {
  // With 15 threads and 160 windows, 16 are wanted but a sixteenth is 10, so 10 are used. With 3
  // windows the result is 3, and with none it is 0.
  const std::size_t wanted = std::clamp(pool_threads + 1, kLeastAhead, kMostAhead);
  return std::min({wanted, std::max(kLeastAhead, windows / 16), windows});
}

RenderedRows::~RenderedRows() {
  for (Slot& slot : slots_) slot.task.Reset();
}

base::Error RenderedRows::Render(const JSONScheme& document, ItemRowWriter& writer,
                                 std::size_t window, Piece& out,
                                 std::optional<JSONScheme::ItemPosition> from) {
  out.text.Clear();
  out.ends.clear();
  out.rest.reset();
  const JSONScheme::ItemPosition start = from ? *from : document.WindowStart(window);
  const ItemWindow& items = document.Window(window);
  // Source bytes from the start to the window's close, the limit given to WriteRow; zero if the
  // start lies beyond.
  std::size_t bound = items.close - std::min(items.close, start.at);
  std::size_t item = start.item;
  base::Error failed;
  document.ForEachItemIn(
      window, start, [&](std::string_view text, std::size_t at) -> std::optional<std::size_t> {
        // Tested before a row, not after, so a piece gets at least one row if any is left and
        // exceeds the limit by less than one row and its comma.
        if (out.text.size() >= kPieceBytes) {
          out.rest = JSONScheme::ItemPosition{.item = item, .at = at};
          return std::nullopt;
        }
        base::Result<std::size_t> end = writer.WriteRow(text, at, bound, out.text);
        if (!end) {
          failed = base::Wrap(end.error(), fmt::format("items[{}]", items.first + item));
          return std::nullopt;
        }
        bound -= std::min(bound, *end - at);
        // Taken before the comma: rows of 5 and 7 bytes end at 5 and 13, and the second begins at
        // 6.
        out.ends.push_back(out.text.size());
        out.text.Push(',');
        ++item;
        return *end;
      });
  return failed;
}

base::Result<const RenderedRows::Piece*> RenderedRows::Next() {
  if (ctx_.Done()) return nullptr;
  if (rest_) {
    const JSONScheme::ItemPosition from = *std::exchange(rest_, std::nullopt);
    // The caller is done with the slot's piece by now, so the pool can refill it while this thread
    // renders the continuation.
    Refill();
    if (base::Error err = Render(document_, own_writer_, rest_window_, own_, from)) {
      return base::Fail(err);
    }
    rest_ = own_.rest;
    return &own_;
  }
  Refill();
  // Also keeps the modulo below from dividing by zero when there are no windows and so no slots.
  if (next_ == document_.Windows()) return nullptr;
  const std::size_t window = next_++;
  // The windows before this one have been rendered and sent.
  document_.ReleaseBefore(window);
  Slot& slot = slots_[window % slots_.size()];
  // A pool thread has it in hand: rather than wait, render a later window nobody has begun.
  for (std::size_t later = window + 1; later < posted_ && !slot.task.Done(); ++later) {
    if (slots_[later % slots_.size()].task.TryRun()) break;
  }
  slot.task.Wait();
  if (slot.failed) return base::Fail(slot.failed);
  handed_ = &slot;
  rest_ = slot.out.rest;
  rest_window_ = window;
  return &slot.out;
}

void RenderedRows::HandToPool(std::size_t window) {
  Slot& slot = slots_[window % slots_.size()];
  slot.task = base::PoolTask(pool_, [this, &slot, window] {
    slot.failed = Render(document_, slot.writer, window, slot.out);
  });
}

void RenderedRows::Refill() {
  if (handed_ == nullptr) return;
  handed_ = nullptr;
  // With 4 slots, window 4 follows window 0 into slot 0, which has just come free.
  if (posted_ < document_.Windows()) HandToPool(posted_++);
}

}  // namespace internal::file_json::plugin_service
