#include "internal/file-json/plugin-service/rendered_rows.h"

namespace internal::file_json::plugin_service {

RenderedRows::RenderedRows(const base::Context& ctx, const JSONScheme& document,
                           const std::vector<tools::types::ColumnInfo>& columns)
    : document_(document), ctx_(base::WithCancel(ctx)), builder_(columns) {
  // A document of one window is rendered sooner than a thread starts.
  if (document_.Windows() > 1) {
    helper_ =
        std::thread([this, builder = RowBuilder(columns)]() mutable { Help(std::move(builder)); });
  }
}

RenderedRows::~RenderedRows() {
  ctx_.second();
  if (helper_.joinable()) helper_.join();
}

const RenderedRows::Window* RenderedRows::Next() {
  const base::Context& ctx = ctx_.first;
  if (ctx.Done() || next_ == document_.Windows()) return nullptr;
  const std::size_t window = next_++;
  if (ahead_index_ == window) {
    ahead_index_ = kNone;
    std::swap(own_, ahead_);
    return &own_;
  }
  // Every window before this one is taken, so `taken_` is at least `window`: equal when nobody
  // has taken this one yet.
  std::size_t untaken = window;
  if (taken_.compare_exchange_strong(untaken, window + 1)) {
    Render(document_, builder_, window, own_);
    return &own_;
  }
  // The helper took it. Rather than wait, render a later window meanwhile.
  if (ahead_index_ == kNone) {
    const std::size_t later = taken_.fetch_add(1);
    if (later < document_.Windows()) {
      Render(document_, builder_, later, ahead_);
      ahead_index_ = later;
    }
  }
  // The helper hands over its windows in the order it took them, and every one before this has
  // been received.
  auto rendered = helped_.Receive(ctx);
  if (!rendered) {
    if (helper_failure_) std::rethrow_exception(helper_failure_);
    return nullptr;
  }
  {
    std::lock_guard lock(spare_mu_);
    spare_.push_back(std::move(received_));
  }
  received_ = std::move(*rendered);
  return &received_;
}

void RenderedRows::Render(const JSONScheme& document, RowBuilder& builder, std::size_t window,
                          Window& out) {
  const std::size_t items = document.WindowItems(window);
  const std::size_t bytes = document.WindowBytes(window);
  out.text.Clear();
  out.ends.clear();
  out.ends.reserve(items);
  char* const begin = out.text.Room(builder.RowsRoom(bytes, items) + items);  // and the commas
  char* w = begin;
  std::size_t bound = bytes;  // of text left in the window
  document.ForEachItemIn(window, [&](std::string_view text, std::size_t at) {
    const std::size_t end = builder.WriteRow(text, at, bound, w);
    bound -= std::min(bound, end - at);
    out.ends.push_back(static_cast<std::size_t>(w - begin));
    *w++ = ',';
    return end;
  });
  out.text.EndAt(w);
}

void RenderedRows::Help(RowBuilder builder) {
  const base::Context& ctx = ctx_.first;
  try {
    while (!ctx.Done()) {
      const std::size_t window = taken_.fetch_add(1);
      if (window >= document_.Windows()) break;
      Window out;
      {
        std::lock_guard lock(spare_mu_);
        if (!spare_.empty()) {
          out = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      Render(document_, builder, window, out);
      if (!helped_.Send(ctx, std::move(out))) break;
    }
  } catch (...) {
    helper_failure_ = std::current_exception();
  }
  helped_.Close();
}

}  // namespace internal::file_json::plugin_service
