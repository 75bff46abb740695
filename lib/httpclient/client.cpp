/*
 * Collects a body into one string, reading up to 64 KiB at a time; a failed read discards what
 * came before.
 */
#include "lib/httpclient/client.h"

namespace lib::httpclient {

[[nodiscard]] base::Result<std::string> ReadAll(base::Reader& body) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    auto n = body.Read(buffer, sizeof buffer);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

}  // namespace lib::httpclient
