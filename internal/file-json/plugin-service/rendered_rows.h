#pragma once

// The rows of a checked document, rendered window by window on two threads: a helper takes the
// next window nobody has taken whenever it is free; the caller renders the window it needs when
// nobody has taken it, and while it waits for one the helper is rendering, it renders the next
// untaken window ahead. So the rows of a large document are ready in about half the time of one
// thread, whatever else keeps either thread busy. Windows come out in document order; at
// most a few rendered windows wait for the caller at once, so memory stays bounded whatever the
// document's size.

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/row_builder.h"
#include "internal/file-json/plugin-service/written_text.h"
#include "tools/types/tabular.h"

namespace internal::file_json::plugin_service {

class RenderedRows {
 public:
  // The rows of one window, each followed by a comma, so that a run of them reads as the inside
  // of a list: row k ends at ends[k], and its comma stands there.
  struct Window {
    WrittenText text;
    std::vector<std::size_t> ends;

    std::size_t Rows() const { return ends.size(); }
    // Rows first .. first + count - 1 (count > 0), separated by commas.
    std::string_view Run(std::size_t first, std::size_t count) const {
      const std::size_t begin = first == 0 ? 0 : ends[first - 1] + 1;
      return text.View().substr(begin, ends[first + count - 1] - begin);
    }
  };

  // `document` outlives this.
  RenderedRows(const base::Context& ctx, const JSONScheme& document,
               const std::vector<tools::types::ColumnInfo>& columns);
  // Stops the helper and waits for it.
  ~RenderedRows();
  RenderedRows(const RenderedRows&) = delete;
  RenderedRows& operator=(const RenderedRows&) = delete;

  // Renders the rows of `document`'s window `window` into `out` on this thread.
  static void Render(const JSONScheme& document, RowBuilder& builder, std::size_t window,
                     Window& out);

  // The next window's rows, valid until the next call; null after the last window, or once `ctx`
  // has ended. Rethrows what the helper threw (running out of memory, say).
  const Window* Next();

 private:
  void Help(RowBuilder builder);

  const JSONScheme& document_;
  const std::pair<base::Context, base::CancelFn> ctx_;  // ends the helper with this
  RowBuilder builder_;                                  // the caller's
  // Windows below this are taken, by the caller or the helper; it only grows.
  std::atomic<std::size_t> taken_ = 0;
  base::Channel<Window> helped_{2};  // the helper's windows, in the order it took them
  // Windows the caller is done with, for the helper to render into again: their room is touched
  // memory already.
  std::mutex spare_mu_;
  std::vector<Window> spare_;          // guarded by spare_mu_
  std::exception_ptr helper_failure_;  // set before helped_ closes
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  Window own_;                       // the caller's window handed out last
  Window ahead_;                     // rendered by the caller ahead of its turn
  std::size_t ahead_index_ = kNone;  // which window `ahead_` holds
  Window received_;                  // the helper's window handed out last
  std::size_t next_ = 0;             // the window Next hands out
  std::thread helper_;               // last: it uses all of the above
};

}  // namespace internal::file_json::plugin_service
