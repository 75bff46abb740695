#pragma once

// The rows of a checked document, rendered on two threads: the caller's renders the even windows
// of items and a helper the odd ones, so that the rows of a large document are ready in about half
// the time of one thread. Windows come out in document order; at most a few rendered windows wait
// for the caller at once, so memory stays bounded whatever the document's size.

#include <cstddef>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/row_builder.h"
#include "tools/types/tabular.h"

namespace internal::file_json::plugin_service {

class RenderedRows {
 public:
  // The rows of one window, one after another: row k is text[ends[k-1], ends[k]).
  struct Window {
    std::string text;
    std::vector<std::size_t> ends;
  };

  // `document` outlives this.
  RenderedRows(const base::Context& ctx, const JSONScheme& document,
               const std::vector<tools::types::ColumnInfo>& columns);
  // Stops the helper and waits for it.
  ~RenderedRows();
  RenderedRows(const RenderedRows&) = delete;
  RenderedRows& operator=(const RenderedRows&) = delete;

  // The next window's rows, valid until the next call; null after the last window, or once `ctx`
  // has ended. Rethrows what the helper threw (running out of memory, say).
  const Window* Next();

 private:
  void Render(RowBuilder& builder, std::size_t window, Window& out) const;
  void RenderOddWindows(RowBuilder builder);

  const JSONScheme& document_;
  const std::pair<base::Context, base::CancelFn> ctx_;  // ends the helper with this
  RowBuilder builder_;                                  // the caller's
  base::Channel<Window> odd_{2};                        // rendered by the helper
  std::exception_ptr helper_failure_;                   // set before odd_ closes
  Window own_;                                          // the even window handed out last
  Window taken_;                                        // the odd window handed out last
  std::size_t next_ = 0;                                // the window Next hands out
  std::thread helper_;                                  // last: it uses all of the above
};

}  // namespace internal::file_json::plugin_service
