#include "tools/remote/storage-client/multipart.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace tools::remote::storage_client {
namespace {

std::string RandomBoundary() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string boundary(60, '0');
  for (char& c : boundary) c = "0123456789abcdef"[digit(device)];
  return boundary;
}

// Backslashes and double quotes of a quoted header parameter are escaped with a backslash.
std::string EscapeQuotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Turns a"b into a\"b, so the quote does not end the parameter early.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Copies from `text` at `at` into the free space of the buffer.
std::size_t CopyOut(const std::string& text, std::size_t& at, char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, text.size() - at);
  std::memcpy(buffer, text.data() + at, n);
  at += n;
  return n;
}

}  // namespace

MultipartSource::MultipartSource(std::shared_ptr<base::Reader> file, std::string_view filename,
                                 std::vector<std::pair<std::string, std::string>> fields)
    : file_(std::move(file)), boundary_(RandomBoundary()) {
  head_ = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      boundary_, EscapeQuotes(filename));
  for (const auto& [name, value] : fields) {
    tail_ += fmt::format("\r\n--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}",
                         boundary_, EscapeQuotes(name), value);
  }
  tail_ += fmt::format("\r\n--{}--\r\n", boundary_);
}

std::string MultipartSource::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

base::Result<std::size_t> MultipartSource::Read(char* buffer, std::size_t size) {
  // A call serves one stage, so short reads are normal.
  if (head_at_ < head_.size()) return CopyOut(head_, head_at_, buffer, size);
  if (!file_done_) {
    // Set before reading, so even a failed first read stops Upload from repeating.
    file_touched_ = true;
    auto n = file_->Read(buffer, size);
    if (!n) return n;
    if (*n > 0) return n;
    // Falls through to the tail, since returning 0 here would look like the end of the body.
    file_done_ = true;
  }
  return CopyOut(tail_, tail_at_, buffer, size);
}

}  // namespace tools::remote::storage_client
