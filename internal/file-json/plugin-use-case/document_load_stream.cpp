#include "internal/file-json/plugin-use-case/document_load_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/file-json/plugin-service/rendered_rows.h"
#include "internal/file-json/plugin-use-case/request_lists.h"
#include "tools/server-errors/server_errors.h"

namespace internal::file_json::plugin_use_case {
namespace {

namespace pc = tools::remote::plugin_client;
namespace puc = ::internal::plugin_use_case;
namespace types = tools::types;

class DocumentLoadStream final : public puc::LoadStream {
 public:
  DocumentLoadStream(plugin_service::Interface& service, pc::LoadDataRequest request,
                     base::WorkPool& pool)
      : service_(service), request_(std::move(request)), pool_(pool) {}

  std::optional<puc::LoadEvent> Next(const base::Context& ctx) override {
    // Whatever is thrown on the way (memory the allocator has not) ends this load, not the
    // process.
    try {
      return Step(ctx);
    } catch (...) {
      return base::Wrap(base::ErrorFromCurrentException(), "plugin_use_case useCase read failed");
    }
  }

 private:
  std::optional<puc::LoadEvent> Step(const base::Context& ctx) {
    if (ctx.Done()) return std::nullopt;
    if (!rows_) {
      if (base::Error err = Start(ctx)) return err;
    }
    // As many of each piece's rows at once as the batch takes.
    for (;;) {
      if (piece_ == nullptr || first_ == piece_->Rows()) {
        base::Result<const plugin_service::RenderedRows::Piece*> next = rows_->Next();
        if (!next) {
          return base::Wrap(next.error(), "plugin_use_case useCase read rows failed");
        }
        piece_ = *next;
        first_ = 0;
        if (piece_ == nullptr) {
          if (ctx.Done()) return std::nullopt;  // the rows ended with the request
          return Chunk(/*complete=*/true);
        }
        continue;
      }
      std::size_t take = piece_->Rows() - first_;
      if (request_.Limit > 0) {
        take = std::min(take, static_cast<std::size_t>(request_.Limit - count_));
      }
      if (count_ > 0) batch_ += ',';
      batch_.append(piece_->Run(first_, take));
      first_ += take;
      count_ += static_cast<std::int64_t>(take);
      if (count_ == request_.Limit) return Chunk(/*complete=*/false);
      if (batch_.size() >= kMostBatchBytes) {
        puc::BatchPart part{.rows = std::move(batch_)};
        batch_.clear();
        batch_.reserve(part.rows.size());
        return part;
      }
    }
  }

  // Fetches and checks the document, and starts rendering its rows.
  base::Error Start(const base::Context& ctx) {
    const std::vector<types::ColumnInfo>& columns = ListOrEmpty(request_.Columns);
    if (columns.size() > kMostColumns) {
      return tools::server_errors::NewBadRequest(fmt::format(
          "{} columns requested, more than the {} a load may have", columns.size(), kMostColumns));
    }
    auto document = service_.ParseJson(ctx, ListOrEmpty(request_.QueryFields));
    if (!document) {
      return base::Wrap(document.error(), "plugin_use_case useCase read ParseJson failed");
    }
    document_.emplace(std::move(*document));
    rows_.emplace(ctx, *document_, columns, pool_);
    batch_.push_back('[');
    return {};
  }

  // The batch so far as a chunk; the next batch starts.
  pc::DataChunk Chunk(bool complete) {
    batch_ += ']';
    const std::size_t size = batch_.size();
    pc::DataChunk chunk{.Data = pc::DataType::Encoded(std::move(batch_)),
                        .Progress = 0,
                        .Total = 0,
                        .Complete = complete,
                        .Error = ""};
    // The next batch is likely about as large: room for it at once, with an eighth to spare
    // (half the batches are larger than the one before), rather than doubling its way there
    // with a copy each time.
    batch_.clear();
    batch_.reserve(std::min(size + size / 8, kMostBatchBytes + kMostBatchBytes / 8));
    batch_.push_back('[');
    count_ = 0;
    return chunk;
  }

  plugin_service::Interface& service_;
  const pc::LoadDataRequest request_;
  base::WorkPool& pool_;
  std::optional<plugin_service::JSONScheme> document_;
  std::optional<plugin_service::RenderedRows> rows_;  // reads document_
  const plugin_service::RenderedRows::Piece* piece_ = nullptr;
  std::size_t first_ = 0;   // the first row of the piece not in a batch yet
  std::string batch_;       // the rows of the batch, or of its part, so far
  std::int64_t count_ = 0;  // rows in the batch
};

}  // namespace

std::unique_ptr<puc::LoadStream> NewDocumentLoadStream(plugin_service::Interface& service,
                                                       pc::LoadDataRequest request,
                                                       base::WorkPool& pool) {
  return std::make_unique<DocumentLoadStream>(service, std::move(request), pool);
}

}  // namespace internal::file_json::plugin_use_case
