#pragma once

namespace base {

// The number of processors this process may run on (its CPU affinity), at least 1.
int UsableProcessors();

}  // namespace base
