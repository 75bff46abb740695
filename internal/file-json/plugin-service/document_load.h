#pragma once

// Reading a source document from storage and decoding it. A large document is walked and checked
// on a thread of its own while it downloads, as far as it has arrived, so that little of the
// decoding is left once the last byte is in; a small one, or one that cannot be walked in place
// (gzip, no announced length), is decoded once it is read.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>

#include "base/error.h"
#include "internal/file-json/plugin-service/arriving_text.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/padded_buffer.h"
#include "lib/httpclient/client.h"

namespace internal::file_json::plugin_service {

class DocumentLoad {
 public:
  // Documents announced at least this long are walked while they download: below it, the walk is
  // over in about the time a thread takes to start.
  static constexpr std::size_t kWalkWhileReadingFrom = std::size_t{1} << 20;

  // `least_growth` as ArrivingText takes it.
  explicit DocumentLoad(std::size_t walk_while_reading_from = kWalkWhileReadingFrom,
                        std::size_t least_growth = ArrivingText::kLeastGrowth)
      : walk_from_(walk_while_reading_from), arriving_(least_growth) {}
  // Waits for the walk, if one runs.
  ~DocumentLoad();
  DocumentLoad(const DocumentLoad&) = delete;
  DocumentLoad& operator=(const DocumentLoad&) = delete;

  // Reads the document from `body`, whose announced length is `length` (-1 when unknown), as
  // ReadDocument does; its size in bytes. Called once.
  [[nodiscard]] base::Result<std::size_t> Read(lib::httpclient::Body& body, std::int64_t length);
  // The document read, decoded as DecodeDocument does: the walk's result where it walked this very
  // text, else decoded now. Called once, after Read succeeded. Rethrows what the walk threw.
  [[nodiscard]] base::Result<JSONScheme> Decode();

 private:
  void Walk();

  const std::size_t walk_from_;
  PaddedBuffer text_;
  ArrivingText arriving_;
  std::optional<base::Result<JSONScheme>> walked_;  // set by the walk before it leaves
  std::exception_ptr walk_failure_;                 // likewise
  std::thread walk_;                                // last: it uses all of the above
};

}  // namespace internal::file_json::plugin_service
