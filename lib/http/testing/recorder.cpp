/*
 * Records a response in memory, with size doubling as state: at -1 the status can still change,
 * from 0 on it counts body bytes.
 */
#include "lib/http/testing/recorder.h"

namespace lib::http::testing {

void ResponseRecorder::WriteHeader(int code) {
  if (!Written()) status = code;
}

void ResponseRecorder::WriteHeaderNow() {
  if (!Written()) size = 0;
}

// A failing write still fixes the status, but leaves body and size alone.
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

}  // namespace lib::http::testing
