/*
 * Runs MachineMemoryLimitUnder on scratch copies of /proc and the cgroup tree, so that each case
 * decides which files exist and what they hold. The fixture makes a temporary directory, and
 * LimitOf clears both roots, writes a case's files and returns the limit read from them. The table
 * covers v2, v1 and hybrid layouts, then malformed and missing files. A separate test calls
 * MachineMemoryLimit on the real machine and checks bounds only.
 */
#include "lib/procfs/memory_limit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "lib/procfs/proc_stat.h"

namespace lib::procfs {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1ull << 30;
// 8388608 kB times 1024 is 8 GiB, the result of each case here whose cgroups set no lower limit.
constexpr const char* kMemInfo8G =
    "MemTotal:        8388608 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n";
// ReadLimit takes this as an ordinary number. It drops out only because MemTotal is smaller when
// the minimum is taken.
constexpr const char* kV1NoLimit = "9223372036854771712\n";

// A scratch tree holding a proc root and a cgroup root, removed at the end.
class MemoryLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "memory_limit_test_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and root_ can be set only
    // afterwards.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes `files` (path below the scratch root → content) into a fresh tree and reads it.
  std::uint64_t LimitOf(const std::map<std::string, std::string>& files) {
    // Only these two folders are cleared between cases. A file that a case puts beside them, such
    // as x/memory.max, stays until TearDown.
    fs::remove_all(root_ / "proc");
    fs::remove_all(root_ / "cgroup");
    for (const auto& [path, content] : files) {
      const fs::path full = root_ / path;
      // Cases list files only. A cgroup folder they leave out does not exist, and its limit file
      // then counts as no limit.
      fs::create_directories(full.parent_path());
      // The temporary stream closes at the end of the statement, so the content is on file before
      // the limit is read.
      std::ofstream(full) << content;
    }
    return MachineMemoryLimitUnder((root_ / "proc").string(), (root_ / "cgroup").string());
  }

  fs::path root_;
};

// The same product that MachineMemoryLimitUnder falls back on when meminfo gives no usable total.
std::uint64_t PhysicalMemory() {
  return static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
         static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
}

TEST_F(MemoryLimitTest, SmallerOfMachineAndCgroup) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::uint64_t limit;
  };
  // In the parent case the walk reads "max" for svc.service, 3221225472 for app.slice and no file
  // at the top, so 3 GiB wins over 8 GiB. In the v1 case "memoryx" must not pass for "memory", or
  // the 1024 of /other would win over 536870912. The namespace case puts 4096 where a plain join
  // of cgroup and /../x would lead.
  const Case cases[] = {
      {"v2 limit",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/app.slice/svc.service\n"},
        {"cgroup/app.slice/svc.service/memory.max", "2147483648\n"}},
       2 * kGiB},
      {"v2 max",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/app.slice/svc.service\n"},
        {"cgroup/app.slice/svc.service/memory.max", "max\n"}},
       8 * kGiB},
      {"v2 limit on a parent",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/app.slice/svc.service\n"},
        {"cgroup/app.slice/memory.max", "3221225472\n"},
        {"cgroup/app.slice/svc.service/memory.max", "max\n"}},
       3 * kGiB},
      {"v2 container sees its cgroup as the root",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/\n"},
        {"cgroup/memory.max", "1073741824\n"}},
       kGiB},
      {"v2 path not mounted, limit at the top",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/kubepods/pod1/abc\n"},
        {"cgroup/memory.max", "1073741824\n"}},
       kGiB},
      {"v2 path outside the cgroup namespace",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/../x\n"},
        {"x/memory.max", "4096\n"},  // beside the hierarchy, not in it
        {"cgroup/memory.max", "1073741824\n"}},
       kGiB},
      {"v1 limit among other controllers",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup",
         "12:cpu,cpuacct:/docker/abc\n5:memoryx:/other\n4:blkio,memory:/docker/abc\n1:name="
         "systemd:/\n"},
        {"cgroup/memory/docker/abc/memory.limit_in_bytes", "536870912\n"},
        {"cgroup/memory/other/memory.limit_in_bytes", "1024\n"}},
       kGiB / 2},
      {"v1 huge value means none",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"cgroup/memory/memory.limit_in_bytes", kV1NoLimit},
        {"cgroup/memory/docker/abc/memory.limit_in_bytes", kV1NoLimit}},
       8 * kGiB},
      {"hybrid: v1 memory limit, v2 hierarchy without one",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "4:memory:/svc\n0::/svc\n"},
        {"cgroup/memory/svc/memory.limit_in_bytes", "4294967296\n"}},
       4 * kGiB},
      {"limit above MemTotal",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/big\n"},
        {"cgroup/big/memory.max", "17179869184\n"}},
       8 * kGiB},
      {"unreadable limits",
       {{"proc/meminfo", kMemInfo8G},
        {"proc/self/cgroup", "0::/a\n"},
        {"cgroup/a/memory.max", "lots\n"},
        {"cgroup/memory.max", "0\n"}},
       8 * kGiB},
      {"cgroup files missing",
       {{"proc/meminfo", kMemInfo8G}, {"proc/self/cgroup", "0::/a/b\n4:memory:/a/b\n"}},
       8 * kGiB},
      {"no /proc/self/cgroup", {{"proc/meminfo", kMemInfo8G}}, 8 * kGiB},
      {"no meminfo, small cgroup limit",
       {{"proc/self/cgroup", "0::/\n"}, {"cgroup/memory.max", "65536\n"}},
       65536},
      {"malformed meminfo", {{"proc/meminfo", "MemTotal: many kB\n"}}, PhysicalMemory()},
      {"nothing readable", {}, PhysicalMemory()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LimitOf(c.files), c.limit) << c.name;
  }
}

// The exact limit depends on the cgroups the test runs in. It cannot exceed MemTotal, which takes
// part in the minimum, and a limit of 0 counts as none.
TEST(MachineMemoryLimitTest, ThisMachine) {
  const auto total = ReadMemTotal();
  ASSERT_TRUE(total.has_value()) << total.error().Text();
  const std::uint64_t limit = MachineMemoryLimit();
  EXPECT_GT(limit, 0u);
  EXPECT_LE(limit, *total);
}

}  // namespace
}  // namespace lib::procfs
