#pragma once

// One line of the load-data stream.

#include "base/error.h"
#include "lib/http/response_writer.h"
#include "tools/remote/plugin-client/load_data.h"

namespace api::http::plugin_api {

// Writes `chunk` as one JSON object ("data", "progress", "total", "complete", "error") and "\n",
// in a single gathered write so that the line leaves in one piece. Errors are wrapped with
// "module_api - writeChunk Marshal failed" or "module_api - writeChunk Write failed".
base::Error writeChunk(lib::http::ResponseWriter& writer,
                       ::tools::remote::plugin_client::DataChunk chunk);

}  // namespace api::http::plugin_api
