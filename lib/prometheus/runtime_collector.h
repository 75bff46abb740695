#pragma once

#include <memory>

#include "lib/prometheus/collector.h"

namespace lib::prometheus {

// The run-time figures of this C++ program: process_threads (OS threads, from /proc/self/stat)
// and the heap of the C library's malloc (glibc_malloc_*_bytes, from mallinfo2). Under a
// sanitizer, whose allocator replaces malloc, the heap figures cover only what still goes
// through the C library.
std::shared_ptr<Collector> NewRuntimeCollector();

}  // namespace lib::prometheus
