#pragma once

// The service's own CPU and memory use, as GET /api/v1/metrics reports them.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fields.h"

namespace internal::services::metrics_service {

struct Desc {
  double Cpu = 0;     // percent of one processor over the time since the previous measurement
  double Memory = 0;  // resident memory in percent of the machine's physical memory
};

// What the service reads of a process.
class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // CPU time used so far, user and system together, in seconds.
  [[nodiscard]] virtual base::Result<double> CpuTime() const = 0;
  // Resident set size in bytes.
  [[nodiscard]] virtual base::Result<std::uint64_t> ResidentMemory() const = 0;
  // Physical memory of the machine in bytes.
  [[nodiscard]] virtual base::Result<std::uint64_t> TotalMemory() const = 0;
};

using ProcessLookup = std::function<base::Result<std::unique_ptr<ProcessInfo>>()>;

// A handle on the running process, read from /proc; fails when /proc cannot be read.
[[nodiscard]] base::Result<std::unique_ptr<ProcessInfo>> NewProcess();

// Shared by all requests; measurements run one at a time.
class Service {
 public:
  virtual ~Service() = default;

  // Cpu covers the time since the previous measurement on the same process handle, from any
  // caller; the first one answers 0. Memory is computed in single precision and then widened.
  // Failures to read either value are logged and answered with 0. Fails only when there is no
  // process handle and looking the process up again fails.
  [[nodiscard]] virtual base::Result<Desc> DoStats(const base::Context& ctx) = 0;
};

// Looks the process up with `lookup`; when that fails, the failure is logged and DoStats tries
// again.
std::shared_ptr<Service> NewService(ProcessLookup lookup = NewProcess);

}  // namespace internal::services::metrics_service

namespace base {

template <>
struct JsonFields<internal::services::metrics_service::Desc> {
  using T = internal::services::metrics_service::Desc;
  static constexpr auto kFields = std::tuple{Field{"cpu", &T::Cpu}, Field{"memory", &T::Memory}};
};

}  // namespace base
