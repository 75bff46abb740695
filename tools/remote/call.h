#pragma once

// One request of a platform client (discovery, storage), made fresh for each attempt on the
// shared client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json_fields.h"
#include "lib/http/headers.h"
#include "lib/httpclient/client.h"

namespace tools::remote {

// Reads the body of a success answer; `content_type` is the answer's.
using Decoder = std::function<base::Error(std::string_view content_type, std::string_view body)>;

// Every member has an initialiser, so designated initialisers may leave any of them out.
struct Call {
  std::string method = "GET";
  std::string url = {};
  lib::http::Headers headers = {};
  std::optional<std::string> body = {};                // sent as it is
  std::shared_ptr<base::Reader> stream = {};           // or streamed
  std::int64_t stream_length = -1;                     // -1: unknown, sent chunked
  // Applied to a success answer (2xx but 204); its failure fails the call like a lost answer.
  Decoder decode = {};
  // False: the answer's body is handed over open, unread (and `decode` is not applied).
  bool read_body = true;
};

struct Answer {
  int status_code = 0;
  std::string status = {};  // "404 Not Found"
  lib::http::Headers headers = {};
  std::string body = {};                               // when the call read it
  std::unique_ptr<base::ReadCloser> stream = {};       // when it did not; the caller closes it
  std::int64_t content_length = -1;                    // as announced; -1 when not
};

// Sends `call` with `ctx`. Fails when no answer came, its body could not be read, or `decode`
// failed; any status is an answer.
[[nodiscard]] base::Result<Answer> Send(const lib::httpclient::Client& client,
                                        const base::Context& ctx, Call call);

bool IsSuccess(int status_code);

// Decodes a JSON answer into `out`, a record with a field table. An answer whose content type
// names XML is not understood and fails.
template <class T>
Decoder JsonInto(T& out) {
  return [&out](std::string_view content_type, std::string_view body) -> base::Error {
    if (content_type.find("xml") != std::string_view::npos) {
      return base::Error::New("cannot decode an XML answer: " + std::string(content_type));
    }
    auto parsed = base::ParseJson(body);
    if (!parsed) return parsed.error();
    return base::ReadJson(*parsed, out);
  };
}

}  // namespace tools::remote
