/*
 * Keeps a bounded copy of a body on its way to the wrapped writer, copying before forwarding, so
 * bytes of a failed write are counted too.
 */
#include "tools/middleware/body_writer.h"

namespace tools::middleware {

void BodyWriter::Copy(std::string_view data) {
  offered_ += data.size();
  // The guard keeps the unsigned subtraction from wrapping; with limit 10 and 8 bytes held, 5 more
  // add 2.
  if (copy_.size() < limit_) copy_.append(data.substr(0, limit_ - copy_.size()));
}

base::Result<std::size_t> BodyWriter::Write(std::string_view data) {
  Copy(data);
  auto written = response_writer_.Write(data);
  if (!written)
    return base::Fail(base::Wrap(written.error(), "tools module BodyWriter Write Write failed"));
  return written;
}

base::Result<std::size_t> BodyWriter::WriteParts(std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) Copy(part);
  auto written = response_writer_.WriteParts(parts);
  if (!written)  // worded as for Write: it is the same body written
    return base::Fail(base::Wrap(written.error(), "tools module BodyWriter Write Write failed"));
  return written;
}

}  // namespace tools::middleware
