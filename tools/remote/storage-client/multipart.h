#pragma once

// A multipart/form-data body produced while it is sent: a file part, then optional fields.
// Nothing of the file is held beyond the block being sent.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"

namespace tools::remote::storage_client {

class MultipartSource final : public base::Reader {
 public:
  // The part "file" named `filename` (content type application/octet-stream) holding all of
  // `file`, then each of `fields` as a form field, under a random boundary of 60 hex digits.
  MultipartSource(std::shared_ptr<base::Reader> file, std::string_view filename,
                  std::vector<std::pair<std::string, std::string>> fields = {});

  // "multipart/form-data; boundary=<boundary>".
  std::string ContentType() const;
  const std::string& Boundary() const { return boundary_; }
  // True once anything of the file has been read: the body can no longer be sent again whole.
  bool FileTouched() const { return file_touched_; }

  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override;

 private:
  std::shared_ptr<base::Reader> file_;
  std::string boundary_;
  std::string head_;  // before the file's bytes
  std::string tail_;  // after them: the fields and the closing boundary
  std::size_t head_at_ = 0;
  std::size_t tail_at_ = 0;
  bool file_done_ = false;
  bool file_touched_ = false;
};

}  // namespace tools::remote::storage_client
