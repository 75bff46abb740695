#include "lib/http/testing/recorder.h"

#include <algorithm>
#include <cstring>

namespace lib::http::testing {

void ResponseRecorder::WriteHeader(int code) {
  if (!Written()) status = code;
}

void ResponseRecorder::WriteHeaderNow() {
  if (!Written()) size = 0;
}

base::Result<std::size_t> ResponseRecorder::Write(std::string_view data) {
  WriteHeaderNow();
  if (fail_writes) return base::Fail(fail_writes);
  body.append(data);
  size += static_cast<std::int64_t>(data.size());
  return data.size();
}

base::Error ResponseRecorder::Flush() {
  WriteHeaderNow();
  ++flushes;
  return fail_writes;
}

base::Result<std::size_t> StringBody::Read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, data_.size() - offset_);
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace lib::http::testing
