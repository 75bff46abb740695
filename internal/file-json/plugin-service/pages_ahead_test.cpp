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
  // Mapping alone makes no page resident, so what ResidentBytes counts later was written by the
  // test or made ready by the pool.
  explicit Mapping(std::size_t size)
      : size_(size),
        data_(static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))) {}
  ~Mapping() { munmap(data_, size_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  char* data() const { return data_; }
  // mincore fills one byte per page, whose lowest bit says whether the page is resident; the
  // vector is rounded up so that a partial last page has its byte too.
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
  base::WorkPool pool(1);
  {
    PagesAhead pages(buffer.data(), kSize, pool);
    std::memcpy(buffer.data(), "{\"items\":[", 10);
    pages.Arrived(10);
    // The pool goes as far ahead as it may, and no further.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for 32 - 4 = 28 MiB out of the 1 GiB.
    while (buffer.ResidentBytes() < PagesAhead::kAhead - (std::size_t{4} << 20)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
    pages.Arrived(10);  // nothing new arrived: nothing more is asked for
  }                     // the download ended there: the work stops
  // The destructor has waited for the pool by now, so the count is final: at most 32 + 8 = 40 MiB.
  EXPECT_LE(buffer.ResidentBytes(), PagesAhead::kAhead + (std::size_t{8} << 20));
  EXPECT_EQ(std::memcmp(buffer.data(), "{\"items\":[", 10), 0);  // contents untouched
}

TEST(PagesAheadTest, KeepsAheadOfADownloadWhoseBlocksEndAnywhere) {
  constexpr std::size_t kSize = std::size_t{256} << 20;
  Mapping buffer(kSize);
  ASSERT_NE(buffer.data(), MAP_FAILED);
  base::WorkPool pool(2);
  PagesAhead pages(buffer.data(), kSize, pool);
  // Arrivals that end off page boundaries: every later piece of work must still start on one.
  for (const std::size_t arrived :
       {std::size_t{10}, (std::size_t{40} << 20) + 123, (std::size_t{100} << 20) + 4097}) {
    const std::size_t wanted = arrived + PagesAhead::kAhead - (std::size_t{8} << 20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // As a download does, it tells of the same arrival again until the pool has caught up.
    while (buffer.ResidentBytes() < wanted) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "after " << arrived << " bytes";
      pages.Arrived(arrived);
      std::this_thread::yield();
    }
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service
