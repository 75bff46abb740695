#pragma once

// What every request of the process shares: the memory documents may take at once, and the pool
// of helper threads.

#include <chrono>
#include <memory>

#include "base/error.h"
#include "base/memory_budget.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/document_file.h"
#include "lib/prometheus/collector.h"

namespace internal::di {

// How long a document waits for memory to come free before its request fails.
inline constexpr std::chrono::seconds kMostWaitForMemory{120};

struct Resources {
  std::shared_ptr<base::MemoryBudget> DocumentMemory;
  // What documents the memory can never hold keep in files.
  std::shared_ptr<file_json::plugin_service::DocumentFileStats> DocumentFiles;
  std::shared_ptr<base::WorkPool> Helpers;
};

// The memory documents may take: FILE_JSON_MEMORY_LIMIT (bytes, or with a K, M, G or T suffix) when
// it is set, else three quarters of the smaller of the machine's memory and the cgroup's limit. A
// value that cannot be read, or 0, fails. The pool has a thread per usable processor. Both are
// logged once.
[[nodiscard]] base::Result<std::shared_ptr<Resources>> provideResources();

// The resources' figures for /metrics_v2: the memory limit, what is handed out and who waits for
// it, the documents held in files and those refused, and the pool's threads and waiting work.
std::shared_ptr<lib::prometheus::Collector> NewResourcesCollector(
    const std::shared_ptr<const Resources>& resources);

}  // namespace internal::di
