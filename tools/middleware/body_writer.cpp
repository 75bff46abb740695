#include "tools/middleware/body_writer.h"

namespace tools::middleware {

base::Result<std::size_t> BodyWriter::Write(std::string_view data) {
  offered_ += data.size();
  if (copy_.size() < limit_) copy_.append(data.substr(0, limit_ - copy_.size()));
  auto written = response_writer_.Write(data);
  if (!written)
    return base::Fail(base::Wrap(written.error(), "tools module BodyWriter Write Write failed"));
  return written;
}

}  // namespace tools::middleware
