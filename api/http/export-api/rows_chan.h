#pragma once

// The decoding task of a row stream: it decodes the rows that follow the column list and hands
// them to the writer through a bounded queue, so that neither side holds the table.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "api/http/export-api/row_decoder.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/plugin-use-case/exporter.h"

namespace api::http::export_api {

// Owns the task; destroying it finishes the task, so none outlives its request.
class RowsChan {
 public:
  // Starts the task's thread running `run`; tests make it fail.
  using StartThread = std::function<std::jthread(std::function<void()> run)>;

  // Starts the task on `decoder` (which it uses alone until the task ends). Before each row the
  // task looks for the stop signal; it ends at the end of the body, on a decoding failure, on
  // the stop signal or when `ctx`, the request's context, ends. A send waiting for room gives way
  // to both. On every end it closes the queue first. Throws std::system_error when no thread can
  // be started.
  RowsChan(const base::Context& ctx, RowDecoder& decoder, const StartThread& start = nullptr);
  ~RowsChan();
  RowsChan(const RowsChan&) = delete;
  RowsChan& operator=(const RowsChan&) = delete;

  internal::plugin_use_case::RowQueue& Rows() { return rows_; }

  // The finishing operation: gives the stop signal, waits for the task's end and returns its
  // error. None when the body ended or the task was stopped; a decoding failure wrapped with
  // "plugin_api - getRowsChan Decode failed"; the request context's error when it ended first.
  [[nodiscard]] base::Error Finish();

 private:
  base::Error Decode(RowDecoder& decoder);

  internal::plugin_use_case::RowQueue rows_;
  const base::Context request_;
  const std::pair<base::Context, base::CancelFn> task_ctx_;  // cancelled: the stop signal
  base::Error result_;                                       // written by the task before it ends
  std::jthread task_;                                        // last: starts once the rest exists
};

// The row queue over `decoder`, which stands after the column list, and its finishing operation.
// Fails with a 503 ServiceError when the process can start no thread for the task: the request
// is refused before anything of it is written.
[[nodiscard]] base::Result<std::unique_ptr<RowsChan>> getRowsChan(
    const base::Context& ctx, RowDecoder& decoder, const RowsChan::StartThread& start = nullptr);

}  // namespace api::http::export_api
