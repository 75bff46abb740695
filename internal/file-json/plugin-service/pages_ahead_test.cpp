#include "internal/file-json/plugin-service/pages_ahead.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace internal::file_json::plugin_service {
namespace {

// Anonymous memory of `size` bytes, untouched.
class Mapping {
 public:
  explicit Mapping(std::size_t size)
      : size_(size),
        data_(static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))) {}
  ~Mapping() { munmap(data_, size_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  char* data() const { return data_; }
  std::size_t ResidentBytes() const {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size_ + page - 1) / page);
    if (mincore(data_, size_, resident.data()) != 0) return 0;
    std::size_t pages = 0;
    for (unsigned char r : resident) pages += r & 1;
    return pages * page;
  }

 private:
  std::size_t size_;
  char* data_;
};

TEST(PagesAheadTest, AnAnnouncedLengthTheBodyNeverReachesCostsNoMoreThanTheStepsAhead) {
  constexpr std::size_t kSize = std::size_t{1} << 30;
  Mapping buffer(kSize);
  ASSERT_NE(buffer.data(), MAP_FAILED);
  {
    PagesAhead pages(buffer.data(), kSize);
    std::memcpy(buffer.data(), "{\"items\":[", 10);
    pages.Arrived(10);
    // Time for the helper to go as far as it may.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(buffer.ResidentBytes(), PagesAhead::kAhead + (std::size_t{8} << 20));
  }  // the download ended there: the helper stops
  EXPECT_EQ(std::memcmp(buffer.data(), "{\"items\":[", 10), 0);  // contents untouched
}

}  // namespace
}  // namespace internal::file_json::plugin_service
