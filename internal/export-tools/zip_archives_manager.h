#pragma once

// The open zip archives that collect export pages until they are downloaded. A request takes an
// archive out of the registry for as long as it uses it, so a second request for the same archive
// meanwhile fails at once instead of waiting. An archive left idle too long is abandoned, so a
// forgotten one does not hold its file for the life of the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "internal/export-tools/timer.h"
#include "internal/export-tools/tmp_files.h"
#include "lib/zip/writer.h"

namespace internal::export_tools {

class ZipArchivesManager {
 public:
  static constexpr std::chrono::hours kIdleLimit{1};
  // Archives open at once, each with its file and descriptor, until downloaded or abandoned.
  static constexpr std::size_t kMostOpen = 1024;

  // `tmp_files` holds the archives' files and must outlive the manager.
  explicit ZipArchivesManager(TmpFiles& tmp_files,
                              std::chrono::milliseconds idle_limit = kIdleLimit,
                              std::size_t most_open = kMostOpen);
  ~ZipArchivesManager();
  ZipArchivesManager(const ZipArchivesManager&) = delete;
  ZipArchivesManager& operator=(const ZipArchivesManager&) = delete;

  // A new empty archive; its identifier is a random UUID. With the most archives open already,
  // fails with a 503 service error: the limit is the service's, shared by every caller.
  [[nodiscard]] base::Result<std::string> CreateArchive(const base::Context& ctx);
  // Archives created and not yet downloaded or abandoned.
  std::size_t Open() const;

  using Callback = std::function<base::Error(const base::Context& ctx, lib::zip::Writer& zip)>;
  // Runs `cb` with the archive to itself. When `cb` fails the archive is abandoned. Fails with
  // kArchiveNotExistOrInUse when no archive has `id` or another request is using it.
  [[nodiscard]] base::Error DoForArchive(const base::Context& ctx, const std::string& id,
                                         const Callback& cb);

  // Completes the archive and hands out its file from the start; the identifier is gone after.
  [[nodiscard]] base::Result<std::unique_ptr<base::ReadCloser>> FinishArchive(
      const base::Context& ctx, const std::string& id);

 private:
  struct ZipInfo;
  struct Idle {
    std::unique_ptr<ZipInfo> info;
    std::uint64_t since = 0;  // which idle spell: an expiry check of an older one does nothing
  };

  std::unique_ptr<ZipInfo> Take(const std::string& id);
  void PutBack(const base::Context& ctx, const std::string& id, std::unique_ptr<ZipInfo> info);
  void AbandonIfStillIdle(const base::Context& ctx, const std::string& id, std::uint64_t since);

  TmpFiles& tmp_files_;
  std::chrono::milliseconds idle_limit_;
  const std::size_t most_open_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Idle> activeArchives;
  std::size_t open_ = 0;  // guarded by mu_: idle ones, and those a request is using
  std::uint64_t idle_spells_ = 0;
  Timer timer_;  // last: its checks end before the registry goes away
};

}  // namespace internal::export_tools
