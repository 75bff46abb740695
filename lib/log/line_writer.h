#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "lib/log/entry.h"

namespace lib::log {

// A byte sink for components that write text (a router's diagnostics, a failure report): every
// complete line becomes one record of the entry at the writer's level, without its line feed.
// A last line without a line feed is written when the writer is destroyed. Thread-safe.
class LineWriter {
 public:
  LineWriter(Entry entry, Level level) : entry_(std::move(entry)), level_(level) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();

  void Write(std::string_view bytes);

 private:
  const Entry entry_;
  const Level level_;
  std::mutex mu_;
  std::string pending_;
};

}  // namespace lib::log
