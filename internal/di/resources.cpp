#include "internal/di/resources.h"

#include <fmt/format.h>
#include <malloc.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/byte_size.h"
#include "base/processors.h"
#include "lib/procfs/memory_limit.h"
#include "lib/prometheus/func_collector.h"
#include "tools/logging/system-logger/system_logger.h"

namespace internal::di {
namespace {

constexpr std::string_view kMemoryLimitVariable = "FILE_JSON_MEMORY_LIMIT";
constexpr int kMallocArenas = 2;
constexpr std::size_t kTrimAfterBytes = std::size_t{256} << 20;

[[nodiscard]] base::Result<std::uint64_t> DocumentMemoryLimit() {
  if (const char* set = std::getenv(kMemoryLimitVariable.data()); set != nullptr) {
    auto limit = base::ParseByteSize(set);
    if (!limit) {
      return base::Fail(base::Wrap(
          limit.error(), fmt::format("di - provideResources {} failed", kMemoryLimitVariable)));
    }
    if (*limit == 0) {
      return base::Fail(
          base::Error::New(fmt::format("di - {}: 0 bytes leave no memory for "
                                       "documents",
                                       kMemoryLimitVariable)));
    }
    return *limit;
  }
  return lib::procfs::MachineMemoryLimit() / 4 * 3;
}

}  // namespace

[[nodiscard]] base::Result<std::shared_ptr<Resources>> provideResources() {
  auto limit = DocumentMemoryLimit();
  if (!limit) return base::Fail(limit.error());
  // glibc gives threads arenas of their own, up to 8 per processor, and keeps what was freed in
  // each: after a burst of requests, each on a thread of its own, an idle service held over a
  // gigabyte. Two arenas measured as fast under a mixed load, and a quarter of the memory.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
  auto resources = std::make_shared<Resources>();
  resources->DocumentMemory = std::make_shared<base::MemoryBudget>(
      static_cast<std::size_t>(*limit), std::chrono::nanoseconds(kMostWaitForMemory));
  // Once no document is held any more after large ones were, what the allocator kept for them goes
  // back to the system.
  resources->DocumentMemory->OnEmptied(kTrimAfterBytes, [] { malloc_trim(0); });
  resources->DocumentFiles = std::make_shared<file_json::plugin_service::DocumentFileStats>();
  const auto processors = static_cast<std::size_t>(base::UsableProcessors());
  resources->Helpers = std::make_shared<base::WorkPool>(processors);
  auto& logger = tools::logging::system_logger::Get();
  logger.InfofWithCtx(base::Context::Background(), "memory for documents: {}; helper threads: {}",
                      base::FormatByteSize(*limit), resources->Helpers->Threads());
  if (resources->Helpers->Threads() < processors) {
    logger.WarningfWithCtx(base::Context::Background(),
                           "only {} of {} helper threads could be started: requests do the rest "
                           "of their work on their own threads",
                           resources->Helpers->Threads(), processors);
  }
  return resources;
}

std::shared_ptr<lib::prometheus::Collector> NewResourcesCollector(
    const std::shared_ptr<const Resources>& resources) {
  using Kind = lib::prometheus::FuncMetric::Kind;
  const auto memory = [resources](auto read) {
    return [resources, read] { return static_cast<double>(read(*resources->DocumentMemory)); };
  };
  const auto pool = [resources](auto read) {
    return [resources, read] { return static_cast<double>(read(*resources->Helpers)); };
  };
  const auto files = [resources](auto read) {
    return [resources, read] { return static_cast<double>(read(*resources->DocumentFiles)); };
  };
  using FileStats = file_json::plugin_service::DocumentFileStats;
  return lib::prometheus::NewFuncCollector({
      {.name = "document_memory_limit_bytes",
       .help = "Memory the documents in work may take at once.",
       .kind = Kind::kGauge,
       .value = memory([](const base::MemoryBudget& b) { return b.Limit(); })},
      {.name = "document_memory_in_use_bytes",
       .help = "Memory handed out to the documents in work.",
       .kind = Kind::kGauge,
       .value = memory([](const base::MemoryBudget& b) { return b.InUse(); })},
      {.name = "document_memory_waiting_requests",
       .help = "Requests waiting for memory to come free for their document.",
       .kind = Kind::kGauge,
       .value = memory([](const base::MemoryBudget& b) { return b.Waiting(); })},
      {.name = "documents_refused_too_large_total",
       .help = "Documents refused because they fit neither in the memory for documents nor on "
               "the disk of their files.",
       .kind = Kind::kCounter,
       .value = files([](const FileStats& f) { return f.refused_total.load(); })},
      {.name = "document_files_open",
       .help = "Documents held in files now, since the memory for documents can never hold them.",
       .kind = Kind::kGauge,
       .value = files([](const FileStats& f) { return f.files.load(); })},
      {.name = "document_files_disk_bytes",
       .help = "Disk taken by the files of the documents held in files now.",
       .kind = Kind::kGauge,
       .value = files([](const FileStats& f) { return f.disk_bytes.load(); })},
      {.name = "documents_held_in_files_total",
       .help = "Documents held in files since the start.",
       .kind = Kind::kCounter,
       .value = files([](const FileStats& f) { return f.files_total.load(); })},
      {.name = "documents_refused_wait_total",
       .help = "Documents refused because no memory came free for them in time.",
       .kind = Kind::kCounter,
       .value = memory([](const base::MemoryBudget& b) { return b.WaitedTooLong(); })},
      {.name = "helper_pool_threads",
       .help = "Threads of the pool that does the helper work of every request.",
       .kind = Kind::kGauge,
       .value = pool([](const base::WorkPool& p) { return p.Threads(); })},
      {.name = "helper_pool_queued_tasks",
       .help = "Helper work handed to the pool that no thread has taken yet.",
       .kind = Kind::kGauge,
       .value = pool([](const base::WorkPool& p) { return p.Queued(); })},
  });
}

}  // namespace internal::di
