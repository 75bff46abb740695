#pragma once

// One line of the load-data stream.

#include <string_view>

#include "base/error.h"
#include "lib/http/response_writer.h"
#include "tools/remote/plugin-client/load_data.h"

namespace api::http::plugin_api {

// Writes `chunk` as one JSON object ("data", "progress", "total", "complete", "error") and "\n",
// in a single gathered write so that the line leaves in one piece. With `opened`, the line was
// begun by writeLineStart and the chunk's rows are the rest of its list. Errors are wrapped with
// "module_api - writeChunk Marshal failed" or "module_api - writeChunk Write failed".
base::Error writeChunk(lib::http::ResponseWriter& writer,
                       tools::remote::plugin_client::DataChunk chunk, bool opened = false);

// Writes the first rows of a line whose chunk is still to come: `rows`, the start of its list
// (from its '[', or on from the rows written before when `opened`). Errors as writeChunk's.
base::Error writeLineStart(lib::http::ResponseWriter& writer, std::string_view rows, bool opened);

}  // namespace api::http::plugin_api
