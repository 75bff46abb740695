#include "api/http/plugin-api/write_chunk.h"

#include <string>
#include <string_view>
#include <utility>

namespace api::http::plugin_api {

namespace pc = tools::remote::plugin_client;

namespace {

constexpr std::string_view kHead = "{\"data\":";

}  // namespace

base::Error writeChunk(lib::http::ResponseWriter& writer, pc::DataChunk chunk, bool opened) {
  // The rows have a marshaller of their own (numbers JSON cannot hold become null), unless the
  // source handed them over encoded already; the line around them is written from the record's
  // field table.
  if (chunk.Data.encoded.empty()) {
    auto rows = pc::MarshalJSON(chunk.Data);
    if (!rows) return base::Wrap(rows.error(), "module_api - writeChunk Marshal failed");
    chunk.Data = pc::DataType::Encoded(std::move(*rows));
  }
  // The fields around the rows come from the record's field table, written with a stand-in for
  // the rows ("data" is the first field); the rows go out as they are, gathered with the fields in
  // one send, not copied into a line first.
  constexpr std::string_view kStandIn = "0";
  std::string rows = std::move(chunk.Data.encoded);
  chunk.Data = pc::DataType::Encoded(std::string(kStandIn));
  std::string fields = base::ToJson(chunk);
  fields.push_back('\n');
  const std::string_view tail = std::string_view(fields).substr(kHead.size() + kStandIn.size());
  if (auto written = writer.WriteParts({opened ? std::string_view() : kHead, rows, tail});
      !written) {
    return base::Wrap(written.error(), "module_api - writeChunk Write failed");
  }
  return {};
}

base::Error writeLineStart(lib::http::ResponseWriter& writer, std::string_view rows, bool opened) {
  if (auto written = writer.WriteParts({opened ? std::string_view() : kHead, rows}); !written) {
    return base::Wrap(written.error(), "module_api - writeChunk Write failed");
  }
  return {};
}

}  // namespace api::http::plugin_api
