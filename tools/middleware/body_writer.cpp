#include "tools/middleware/body_writer.h"

namespace tools::middleware {

base::Result<std::size_t> BodyWriter::Write(std::string_view data) {
  copy_.append(data);
  auto written = response_writer_.Write(data);
  if (!written)
    return base::Fail(base::Wrap(written.error(), "tools module BodyWriter Write Write failed"));
  return written;
}

}  // namespace tools::middleware
