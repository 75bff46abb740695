/*
 * Counts the processors in the affinity mask, or the hardware's if that cannot be read.
 */
#include "base/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace base {

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  // hardware_concurrency may return 0 when unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace base
