#pragma once

// A response body for tests of reading documents: handed out in pieces of at most `piece` bytes,
// failing after `fail_after` bytes if set. Pieces come a little apart, as from a network, so that
// a walk that reads the document meanwhile catches up with the download and reads where it ends,
// wherever that is.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "lib/httpclient/client.h"

namespace internal::file_json::plugin_service {

class PiecewiseBody final : public lib::httpclient::Body {
 public:
  PiecewiseBody(std::string text, std::size_t piece, std::size_t fail_after = std::string::npos)
      : text_(std::move(text)), piece_(piece), fail_after_(fail_after) {}
  base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    if (at_ >= fail_after_) return base::Fail(base::Error::New("connection reset"));
    const std::size_t n = std::min({size, piece_, text_.size() - at_, fail_after_ - at_});
    std::copy_n(text_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  base::Error Close() override { return {}; }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t fail_after_;
  std::size_t at_ = 0;
};

}  // namespace internal::file_json::plugin_service
