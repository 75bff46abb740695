#pragma once

#include <memory>

#include "lib/inject/container.h"
#include "tools/logging/system-logger/system_logger.h"

namespace internal::di {

// The one T of the container, built on first use. The caller cannot go on without it: a failure
// to build it ends the process with a fatal record.
template <class T>
std::shared_ptr<T> GetFromDI(lib::inject::Container& container) {
  auto built = container.Invoke<T>();
  if (!built) {
    tools::logging::system_logger::Get().Fatalf("tools GetFromDI Invoke failed: {}", built.error());
  }
  return *built;
}

}  // namespace internal::di
