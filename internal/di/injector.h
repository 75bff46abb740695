#pragma once

#include <memory>

#include "lib/inject/container.h"

namespace internal::di {

// A container with every provider of the service registered and nothing built. A provider that
// cannot be registered ends the process (status 1) after the error is written to standard error.
std::shared_ptr<lib::inject::Container> MakeInjector();

}  // namespace internal::di
