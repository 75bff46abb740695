#pragma once

#include <memory>

#include "lib/prometheus/collector.h"

namespace lib::prometheus {

// The conventional metrics of the running process: process_cpu_seconds_total,
// process_resident_memory_bytes, process_virtual_memory_bytes,
// process_virtual_memory_max_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds, read from /proc/self and the process's resource limits at each
// collection. What cannot be read is left out and reported as the collection's error.
std::shared_ptr<Collector> NewProcessCollector();

}  // namespace lib::prometheus
