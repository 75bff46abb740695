#include "internal/file-json/plugin-service/document_load.h"

#include <utility>

#include "internal/file-json/plugin-service/document_check.h"
#include "internal/file-json/plugin-service/document_reader.h"

namespace internal::file_json::plugin_service {

DocumentLoad::~DocumentLoad() {
  if (walk_.joinable()) walk_.join();
}

base::Result<std::size_t> DocumentLoad::Read(lib::httpclient::Body& body, std::int64_t length) {
  const bool walk = length > 0 && static_cast<std::uint64_t>(length) >= walk_from_;
  if (walk) walk_ = std::thread([this] { Walk(); });
  auto text = ReadDocument(body, length, walk ? &arriving_ : nullptr);
  if (!text) return base::Fail(text.error());
  text_ = std::move(*text);  // the bytes stay where the walk reads them
  return text_.size();
}

base::Result<JSONScheme> DocumentLoad::Decode() {
  if (walk_.joinable()) walk_.join();
  if (walk_failure_) std::rethrow_exception(walk_failure_);
  if (walked_) {
    // Where the walk could not finish on this text, the decoding starts over.
    const bool usable =
        *walked_ || !(walked_->error().Is(kArrivalAbandoned) || NeedsRepair(walked_->error()));
    if (usable) {
      base::Result<JSONScheme> scheme = std::move(*walked_);
      if (scheme) scheme->text_ = std::move(text_);
      return scheme;
    }
  }
  return DecodeDocument(std::move(text_));
}

void DocumentLoad::Walk() {
  try {
    walked_ = DecodeArriving(arriving_, false);
  } catch (...) {
    walk_failure_ = std::current_exception();
  }
  arriving_.Leave();
}

}  // namespace internal::file_json::plugin_service
