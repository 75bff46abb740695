/*
 * Buffers text in pending_ across calls, so a line that arrives as "sec" and then "ond" with its
 * line feed still becomes the single record "second".
 */
#include "lib/log/line_writer.h"

namespace lib::log {

LineWriter::~LineWriter() {
  if (!pending_.empty()) entry_.Log(level_, pending_);
}

void LineWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  for (std::size_t newline; (newline = bytes.find('\n')) != std::string_view::npos;) {
    pending_.append(bytes.substr(0, newline));
    entry_.Log(level_, pending_);
    pending_.clear();
    bytes.remove_prefix(newline + 1);
  }
  pending_.append(bytes);
}

}  // namespace lib::log
