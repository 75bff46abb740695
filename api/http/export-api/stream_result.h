#pragma once

// Sends a finished file (an export document or a zip archive) as the 200 answer.

#include "base/io.h"
#include "lib/http/context.h"

namespace api::http::export_api {

// Sets the streaming headers and status 200, sends the header at once, then copies `stream` to
// the body in chunks and closes it. Once the header is out a failure cannot change the answer:
// a failed copy is logged as "plugin_api Export Copy failed: ..." and a failed close as
// "plugin_api Export Close failed: ...".
void streamResult(lib::http::Context& c, base::ReadCloser& stream);

}  // namespace api::http::export_api
