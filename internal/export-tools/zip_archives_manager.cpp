/*
 * Keeps open zip archives in a registry by identifier and lends each to one request at a time.
 * Take removes an archive under the lock and PutBack returns it, starting a new idle spell with a
 * timer check of its own. An archive that is not put back, because its callback failed, it was
 * finished or it expired, is destroyed, and that gives its place under the limit back. Archives
 * are written and read through their descriptors, so one may stay in use after the TmpFiles timer
 * has removed its file's name.
 */
#include "internal/export-tools/zip_archives_manager.h"

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <utility>

#include "base/duration.h"
#include "internal/plugin-use-case/exporter.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/server-errors/server_errors.h"

namespace internal::export_tools {

using ::internal::plugin_use_case::kArchiveNotExistOrInUse;

// The archive's file with the writers stacked on it: zip entries, a block buffer, the file. It
// counts as open until it goes (its file, downloaded or abandoned, with it).
struct ZipArchivesManager::ZipInfo {
  // The members depend on each other in the order of their declaration: the descriptor comes from
  // the member `file`, not from the moved-from `f`, and each writer refers to the one before it.
  ZipInfo(TmpFile f, std::function<void()> closed)
      : on_close(std::move(closed)), file(std::move(f)), file_writer(file.fd.Get()) {}
  // `on_close` locks the manager's mu_, so a ZipInfo must not be destroyed while that lock is
  // held.
  ~ZipInfo() { on_close(); }
  std::function<void()> on_close;
  TmpFile file;
  base::FdWriter file_writer;
  base::BufferedWriter buffer{file_writer};
  lib::zip::Writer zipArchive{buffer};
};

ZipArchivesManager::ZipArchivesManager(TmpFiles& tmp_files, std::chrono::milliseconds idle_limit,
                                       std::size_t most_open)
    : tmp_files_(tmp_files), idle_limit_(idle_limit), most_open_(most_open) {}

// Defined here, where ZipInfo is complete, as destroying the registry's unique_ptrs requires.
ZipArchivesManager::~ZipArchivesManager() = default;

base::Result<std::string> ZipArchivesManager::CreateArchive(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (open_ >= most_open_) {
      return base::Fail(base::Error::Of(tools::server_errors::ServiceError{
          .Type = tools::server_errors::kServiceUnavailable,
          .Title = "Service unavailable",
          .Message = fmt::format("{} archives are open, the most there may be: download one, or "
                                 "try again later",
                                 most_open_),
          .HttpCode = 503}));
    }
    ++open_;  // taken before the file is made, so that a burst cannot pass the limit
  }
  const auto closed = [this] {
    std::lock_guard lock(mu_);
    --open_;
  };
  auto file = tmp_files_.CreateTmpFile(ctx);
  if (!file) {
    // No ZipInfo exists yet to give the place back. Once one does, its destructor makes this call,
    // on whatever path it ends.
    closed();
    return base::Fail(base::Wrap(
        file.error(), "export_tools ZipArchivesManager CreateArchive CreateTmpFile failed"));
  }
  auto info = std::make_unique<ZipInfo>(std::move(*file), closed);
  thread_local boost::uuids::random_generator random_uuid;
  std::string id = boost::uuids::to_string(random_uuid());
  // The idle limit runs from creation, so an archive that is never used expires too.
  PutBack(ctx, id, std::move(info));
  return id;
}

base::Error ZipArchivesManager::DoForArchive(const base::Context& ctx, const std::string& id,
                                             const Callback& cb) {
  auto info = Take(id);
  if (!info) return kArchiveNotExistOrInUse;
  if (base::Error err = cb(ctx, info->zipArchive)) {
    // Returning without PutBack destroys `info`: the partly written archive, its file and its
    // place all go.
    return base::Wrap(err, "export_tools ZipArchivesManager DoForArchive cb failed");
  }
  PutBack(ctx, id, std::move(info));
  return {};
}

base::Result<std::unique_ptr<base::ReadCloser>> ZipArchivesManager::FinishArchive(
    const base::Context&, const std::string& id) {
  auto info = Take(id);
  if (!info) return base::Fail(kArchiveNotExistOrInUse);
  base::Error err = info->zipArchive.Close();
  // Closing the zip can still write into the buffer, so the flush has to come after it.
  if (!err) err = info->buffer.Flush();
  if (err)
    return base::Fail(
        base::Wrap(err, "export_tools ZipArchivesManager FinishArchive Close failed"));
  // Writing left the position at the end; without this the download would read nothing.
  if (base::Error seek = Rewind(info->file)) {
    return base::Fail(
        base::Wrap(seek, "export_tools ZipArchivesManager FinishArchive Seek failed"));
  }
  // The stream now owns the file and its name. What is left of `info` goes on return, so the
  // archive stops counting as open before the download is read.
  return std::make_unique<FileStream>(std::move(info->file));
}

std::size_t ZipArchivesManager::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::unique_ptr<ZipArchivesManager::ZipInfo> ZipArchivesManager::Take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto found = activeArchives.find(id);
  if (found == activeArchives.end()) return nullptr;
  // Moved out first, so the erase destroys an empty pointer and no ZipInfo under the lock.
  auto info = std::move(found->second.info);
  activeArchives.erase(found);
  return info;
}

void ZipArchivesManager::PutBack(const base::Context& ctx, const std::string& id,
                                 std::unique_ptr<ZipInfo> info) {
  std::uint64_t since = 0;
  {
    std::lock_guard lock(mu_);
    // The counter is shared by all archives, so no two spells have the same number. If another
    // request takes the archive before the check is set below, its own PutBack gets a higher
    // number and this check does nothing.
    since = ++idle_spells_;
    activeArchives[id] = Idle{.info = std::move(info), .since = since};
  }
  timer_.Schedule(Timer::Clock::now() + idle_limit_,
                  [this, ctx, id, since] { AbandonIfStillIdle(ctx, id, since); });
}

void ZipArchivesManager::AbandonIfStillIdle(const base::Context& ctx, const std::string& id,
                                            std::uint64_t since) {
  // Declared outside the locked block, so that the archive is destroyed after mu_ is released.
  std::unique_ptr<ZipInfo> info;
  {
    std::lock_guard lock(mu_);
    auto found = activeArchives.find(id);
    // With a limit of 60 minutes, an archive put back as spell 1 and again at minute 40 as spell 2
    // survives the check at minute 60, as 2 != 1; the check at minute 100 abandons it.
    if (found == activeArchives.end() || found->second.since != since) return;
    info = std::move(found->second.info);
    activeArchives.erase(found);
  }
  tools::logging::system_logger::Get().InfofWithCtx(
      ctx, "export_tools ZipArchivesManager abandoned archive {}: idle for {}", id,
      base::FormatDuration(idle_limit_));
}

}  // namespace internal::export_tools
