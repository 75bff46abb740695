#include "lib/httpclient/client.h"

#include <algorithm>
#include <cstring>

namespace lib::httpclient {
namespace {

class StringBody final : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}

  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size() - offset_);
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  base::Error Close() override { return {}; }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<Body> NewStringBody(std::string data) {
  return std::make_unique<StringBody>(std::move(data));
}

[[nodiscard]] base::Result<std::string> ReadAll(Body& body) {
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
