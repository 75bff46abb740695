/*
 * Drives the archive manager through real files: creating archives, adding pages, downloading, and
 * the ways an archive ends without a download. The fixture's manager has the default limits, so
 * nothing expires during its tests; those about expiry and the bound build their own manager on
 * the same TmpFiles. Success is an empty base::Error, so a call that returns one is expected to be
 * false when it works. Where two requests must overlap, promises fix their order instead of
 * sleeps.
 */
#include "internal/export-tools/zip_archives_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "base/io.h"
#include "internal/plugin-use-case/exporter.h"
#include "tools/server-errors/server_errors.h"

namespace internal::export_tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::internal::plugin_use_case::kArchiveNotExistOrInUse;

class ZipArchivesManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the first error met: the manager's refusal, a failed Create or a failed Write. An
  // error from inside the callback also costs the archive, as DoForArchive does not put it back.
  base::Error AddPage(const std::string& id, const std::string& name, const std::string& text) {
    return manager_.DoForArchive(ctx_, id, [&](const base::Context&, lib::zip::Writer& zip) {
      auto page = zip.Create(name);
      if (!page) return page.error();
      return (*page)->Write(text);
    });
  }

  const base::Context ctx_ = base::Context::Background();
  fs::path dir_ = fs::path(::testing::TempDir()) /
                  ("archives_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Declared before `manager_`, which keeps a reference to it, and so destroyed after it.
  TmpFiles files_{dir_.string()};
  ZipArchivesManager manager_{files_};
};

TEST_F(ZipArchivesManagerTest, PagesThenOneDownloadOfTheFinishedZip) {
  auto id = manager_.CreateArchive(ctx_);
  ASSERT_TRUE(id) << id.error().Text();
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(
      *id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  ASSERT_FALSE(AddPage(*id, "first", "one"));
  ASSERT_FALSE(AddPage(*id, "second", "two"));

  auto zip = manager_.FinishArchive(ctx_, *id);
  ASSERT_TRUE(zip) << zip.error().Text();
  // A failed read becomes an empty string, which the checks below then reject.
  const std::string bytes = base::ReadAll(**zip).value_or("");
  EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
  // Zip stores entry names uncompressed, so the name can be searched for in the raw bytes.
  EXPECT_NE(bytes.find("second"), std::string::npos);
  EXPECT_FALSE((*zip)->Close());

  // The first download took the identifier out of the registry, so a finished archive is refused
  // with the same error as an unknown one.
  auto again = manager_.FinishArchive(ctx_, *id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kArchiveNotExistOrInUse));
  EXPECT_TRUE(AddPage(*id, "late", "x").Is(kArchiveNotExistOrInUse));
}

TEST_F(ZipArchivesManagerTest, ArchiveWithoutPagesIsAnEmptyZip) {
  auto id = manager_.CreateArchive(ctx_);
  ASSERT_TRUE(id);
  auto zip = manager_.FinishArchive(ctx_, *id);
  ASSERT_TRUE(zip);
  const std::string bytes = base::ReadAll(**zip).value_or("");
  // A zip without entries is just its end record, 22 bytes when it has no comment.
  ASSERT_EQ(bytes.size(), 22U);
  EXPECT_EQ(bytes.substr(0, 4), "PK\x05\x06");
}

TEST_F(ZipArchivesManagerTest, ArchiveInUseIsRefusedNotAwaited) {
  auto id = manager_.CreateArchive(ctx_);
  ASSERT_TRUE(id);
  std::promise<void> inside;
  std::promise<void> release;
  std::thread user([&] {
    EXPECT_FALSE(manager_.DoForArchive(ctx_, *id, [&](const base::Context&, lib::zip::Writer&) {
      // Reached only after the archive has been taken, so the main thread's calls below are sure
      // to find it in use.
      inside.set_value();
      release.get_future().wait();
      return base::Error{};
    }));
  });
  inside.get_future().wait();
  // These are EXPECTs, not ASSERTs: an early return would leave the thread waiting for `release`
  // and destroy it unjoined.
  EXPECT_TRUE(AddPage(*id, "p", "x").Is(kArchiveNotExistOrInUse));
  EXPECT_FALSE(manager_.FinishArchive(ctx_, *id));
  release.set_value();
  // After the join the callback's DoForArchive has returned and the archive is back, so finishing
  // it must now succeed.
  user.join();
  EXPECT_TRUE(manager_.FinishArchive(ctx_, *id));
  EXPECT_TRUE(AddPage("no such archive", "p", "x").Is(kArchiveNotExistOrInUse));
}

TEST_F(ZipArchivesManagerTest, FailedPageAbandonsTheArchive) {
  auto id = manager_.CreateArchive(ctx_);
  ASSERT_TRUE(id);
  const base::Error err = manager_.DoForArchive(
      ctx_, *id, [](const base::Context&, lib::zip::Writer&) { return base::Error::New("boom"); });
  // The callback's text comes last, after the prefix that the wrapping adds.
  EXPECT_EQ(err.Text(), "export_tools ZipArchivesManager DoForArchive cb failed: boom");
  EXPECT_TRUE(manager_.FinishArchive(ctx_, *id).error().Is(kArchiveNotExistOrInUse));
}

TEST_F(ZipArchivesManagerTest, IdleArchiveIsAbandoned) {
  ZipArchivesManager manager(files_, 20ms);
  auto id = manager.CreateArchive(ctx_);
  ASSERT_TRUE(id);
  // The 30 s only bound a failing run; the archive is due after 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (manager.Open() > 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);  // nothing announces an expiry: look again shortly
  }
  EXPECT_TRUE(manager.FinishArchive(ctx_, *id).error().Is(kArchiveNotExistOrInUse));
}

// Open archives are bounded: past the limit a new one is refused until one ends, whichever way
// it ends, and every one that ended has let go of its file.
TEST_F(ZipArchivesManagerTest, OpenArchivesAreBoundedAndFreeTheirFilesAsTheyEnd) {
  ZipArchivesManager bounded(files_, 50ms, 3);
  std::vector<std::string> ids;
  // Fills all 3 places, so the next creation is the first one over the limit.
  for (int i = 0; i < 3; ++i) ids.push_back(bounded.CreateArchive(ctx_).value());
  auto refused = bounded.CreateArchive(ctx_);
  ASSERT_FALSE(refused);
  // `As` gives a pointer to the service error inside, tested before its fields are read.
  const auto* busy = refused.error().As<tools::server_errors::ServiceError>();
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->HttpCode, 503);
  EXPECT_EQ(busy->Message,
            "3 archives are open, the most there may be: download one, or try "
            "again later");
  EXPECT_EQ(files_.Live(), 3u);
  // Downloaded: its file goes once the download is read and closed.
  auto zip = bounded.FinishArchive(ctx_, ids[0]);
  ASSERT_TRUE(zip);
  // One place is free as soon as the stream is handed out, although it is still open here.
  EXPECT_EQ(bounded.Open(), 2u);
  EXPECT_FALSE((*zip)->Close());
  // Abandoned by a failed page.
  EXPECT_TRUE(bounded.DoForArchive(ctx_, ids[1], [](const base::Context&, lib::zip::Writer&) {
    return base::Error::New("page failed");
  }));
  EXPECT_EQ(bounded.Open(), 1u);
  // One archive was open, so this makes two: `ids[2]` and the new one, which are left to expire.
  EXPECT_TRUE(bounded.CreateArchive(ctx_));
  // Expired: both idle ones go within their idle limit.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (bounded.Open() > 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);  // nothing announces an expiry: look again shortly
  }
  EXPECT_EQ(files_.Live(), 0u);
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace internal::export_tools
