/*
 * Turns a Call into one HTTP request and its response into an Answer, either read and optionally
 * decoded or handed over as an open stream. Any status counts as an answer; only transport,
 * reading and decoding failures become errors.
 */
#include "tools/remote/call.h"

#include <utility>

#include "base/io.h"

namespace tools::remote {

bool IsSuccess(int status_code) { return status_code >= 200 && status_code <= 299; }

[[nodiscard]] base::Result<Answer> Send(const lib::httpclient::Client& client,
                                        const base::Context& ctx, Call call) {
  lib::httpclient::Request request{.ctx = ctx,
                                   .method = std::move(call.method),
                                   .url = std::move(call.url),
                                   .headers = std::move(call.headers)};
  // `body` wins when both are set. An empty string still counts as a body, with length 0. The
  // length is taken before the move empties the string.
  if (call.body) {
    request.content_length = static_cast<std::int64_t>(call.body->size());
    request.body = std::make_shared<base::StringReader>(std::move(*call.body));
  } else if (call.stream) {
    request.body = std::move(call.stream);
    request.content_length = call.stream_length;
  }
  auto response = client.Do(request);
  if (!response) return base::Fail(response.error());

  Answer answer{.status_code = response->status_code,
                .status = std::move(response->status),
                .headers = std::move(response->headers),
                .content_length = response->content_length};
  if (!call.read_body) {
    answer.stream = std::move(response->body);
    return answer;
  }
  // Closed before the read error is checked, so both outcomes release the body.
  auto body = base::ReadAll(*response->body);
  (void)response->body->Close();
  if (!body) return base::Fail(body.error());
  answer.body = std::move(*body);
  // A 404 keeps its raw body for the caller, and 204 has none to decode.
  if (call.decode && IsSuccess(answer.status_code) && answer.status_code != 204) {
    if (base::Error err = call.decode(answer.headers.Get("Content-Type"), answer.body)) {
      return base::Fail(err);
    }
  }
  return answer;
}

}  // namespace tools::remote
