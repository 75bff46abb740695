#include "api/http/plugin-api/write_chunk.h"

#include <string>
#include <utility>

namespace api::http::plugin_api {

namespace pc = ::tools::remote::plugin_client;

base::Error writeChunk(lib::http::ResponseWriter& writer, pc::DataChunk chunk) {
  // The rows have a marshaller of their own (numbers JSON cannot hold become null), unless the
  // source handed them over encoded already; the line around them is written from the record's
  // field table.
  if (chunk.Data.encoded.empty()) {
    auto rows = pc::MarshalJSON(chunk.Data);
    if (!rows) return base::Wrap(rows.error(), "module_api - writeChunk Marshal failed");
    chunk.Data = pc::DataType::Encoded(std::move(*rows));
  }
  // Room for the rows and the fields around them at once: a line of many rows would otherwise grow
  // by doubling, with a copy each time.
  std::string line = base::ToJson(chunk, chunk.Data.encoded.size() + 256);
  line.push_back('\n');
  if (auto written = writer.Write(line); !written) {
    return base::Wrap(written.error(), "module_api - writeChunk Write failed");
  }
  return {};
}

}  // namespace api::http::plugin_api
