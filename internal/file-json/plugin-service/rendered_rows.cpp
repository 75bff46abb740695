#include "internal/file-json/plugin-service/rendered_rows.h"

namespace internal::file_json::plugin_service {

RenderedRows::RenderedRows(const base::Context& ctx, const JSONScheme& document,
                           const std::vector<tools::types::ColumnInfo>& columns)
    : document_(document), ctx_(base::WithCancel(ctx)), builder_(columns) {
  // A document of one window is rendered sooner than a thread starts.
  if (document_.Windows() > 1) {
    helper_ = std::thread([this, builder = RowBuilder(columns)]() mutable {
      RenderOddWindows(std::move(builder));
    });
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
  if (window % 2 == 0) {
    Render(builder_, window, own_);
    return &own_;
  }
  auto rendered = odd_.Receive(ctx);
  if (!rendered) {
    if (helper_failure_) std::rethrow_exception(helper_failure_);
    return nullptr;
  }
  taken_ = std::move(*rendered);
  return &taken_;
}

void RenderedRows::Render(RowBuilder& builder, std::size_t window, Window& out) const {
  out.text.clear();
  out.ends.clear();
  document_.ForEachItemIn(window, [&](std::string_view text, std::size_t at) {
    const std::size_t end = builder.AppendRow(text, at, out.text);
    out.ends.push_back(out.text.size());
    return end;
  });
}

void RenderedRows::RenderOddWindows(RowBuilder builder) {
  const base::Context& ctx = ctx_.first;
  try {
    for (std::size_t window = 1; window < document_.Windows(); window += 2) {
      if (ctx.Done()) break;
      Window out;
      Render(builder, window, out);
      if (!odd_.Send(ctx, std::move(out))) break;
    }
  } catch (...) {
    helper_failure_ = std::current_exception();
  }
  odd_.Close();
}

}  // namespace internal::file_json::plugin_service
