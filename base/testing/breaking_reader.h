#pragma once

// A reader that breaks part way, as a connection or a disk does, for tests of what a failed read
// leaves behind.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace base::testing {

// `data` in pieces of at most `piece` bytes, up to `fail_after` bytes; every read after those
// fails with `error`.
class BreakingReader final : public Reader {
 public:
  BreakingReader(std::string data, std::size_t piece, std::size_t fail_after, Error error)
      : data_(std::move(data), piece), fail_after_(fail_after), error_(std::move(error)) {}

  [[nodiscard]] Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (at_ >= fail_after_) return Fail(error_);
    auto n = data_.Read(buffer, std::min(size, fail_after_ - at_));
    if (n) at_ += *n;
    return n;
  }

 private:
  StringReader data_;
  std::size_t fail_after_;
  Error error_;
  std::size_t at_ = 0;
};

}  // namespace base::testing
