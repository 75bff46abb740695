/*
 * Turns a termination signal into a cancelled context and then runs the registered hooks within a
 * time limit. A watcher thread reads the signals from a signalfd and cancels the application
 * context on the first one. Wait sleeps until its context ends, then takes the hooks and runs them
 * one order after another, with the hooks of one order side by side in their own threads. Settle
 * collects each outcome, and threads that overrun are kept for the destructor to join. The signals
 * must be blocked before other threads start, and Wait works once.
 */
#include "lib/termination/terminator.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/duration.h"

namespace lib::termination {
namespace {

using Clock = std::chrono::steady_clock;
using lib::log::Level;

// What a hook thread reports back. Shared with the thread, because a hook that overruns its
// timeout outlives the wait for it.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
  // Set together with `returned`, and without meaning until that is true.
  Clock::time_point end;
  std::optional<std::string> failure;  // what the hook threw
};

sigset_t SignalSet(const auto& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);  // numbers that are no signal are skipped
  return set;
}

// Signal 15 gives "SIGTERM"; a number without an abbreviation gives "signal N".
std::string SignalName(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", signal);
}

// `start` + `d` without overflow: a huge timeout means "never".
Clock::time_point After(Clock::time_point start, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return start;
  // Compares with the room left before the maximum, so the sum is not formed when it would
  // overflow.
  if (d >= Clock::time_point::max() - start) return Clock::time_point::max();
  return start + d;
}

void RunHook(const std::function<void(const base::Context&)>& run, const base::Context& ctx,
             const base::CancelFn& cancel, Outcome& outcome) {
  std::optional<std::string> failure;
  // An exception that left the thread's function would end the process through std::terminate, so
  // it becomes text for the log.
  try {
    run(ctx);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  cancel();
  // The fields change under the lock that Settle waits with, so it sees them complete and cannot
  // miss the wake-up.
  std::lock_guard lock(outcome.mu);
  outcome.returned = true;
  outcome.end = Clock::now();
  outcome.failure = std::move(failure);
  outcome.cv.notify_all();
}

std::string Describe(const Hook& hook) {
  return fmt::format("termination hook \"{}\" (order {})", hook.name, hook.order);
}

}  // namespace

// `hook` points into the map that Wait holds, which therefore must not change while the hooks of
// an order are being settled.
struct Terminator::Running {
  const Hook* hook;
  Clock::time_point start;
  Clock::time_point deadline;
  std::shared_ptr<Outcome> outcome;
  std::thread thread;
};

// Changes the mask of the calling thread, which threads created later inherit. A thread started
// earlier could still receive the signal and take its default action.
void BlockSignals(std::initializer_list<int> signals) {
  const sigset_t set = SignalSet(signals);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Terminator::Terminator(const base::Context& parent, std::vector<int> signals) {
  std::tie(app_ctx_, cancel_) = base::WithCancel(parent);
  const sigset_t set = SignalSet(signals);
  // Non-blocking, so that the watcher's read loop ends when no signal is pending.
  signal_fd_ = base::ScopedFd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signal_fd_.Valid()) throw std::system_error(errno, std::generic_category(), "signalfd");
  stop_fd_ = base::ScopedFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  // Started last: the watcher uses both descriptors, and an exception above must not leave a
  // running thread behind.
  watcher_ = std::thread([this] { Watch(); });
}

Terminator::~Terminator() {
  // Wakes the watcher out of its poll, which has no timeout; without this the join would wait
  // forever.
  const std::uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of a counter overflow.
  [[maybe_unused]] const ssize_t written = write(stop_fd_.Get(), &one, sizeof one);
  watcher_.join();
  cancel_();
  // Their contexts have ended, and a hook returns once its context ends: nothing of theirs is
  // left running when the owner goes on to tear down what they used.
  for (std::thread& hook : overrunning_) hook.join();
}

void Terminator::Watch() {
  pollfd fds[] = {{signal_fd_.Get(), POLLIN, 0}, {stop_fd_.Get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the signals, so a stop request wins when both are ready.
    if (fds[1].revents != 0) return;
    // Drain every pending signal; only the first one counts.
    signalfd_siginfo info;
    while (read(signal_fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      // Reset for each signal, because a failed exchange overwrites it with the stored number.
      // With SIGTERM (15) and then SIGINT (2), the second exchange fails and 15 stays. The number
      // is stored before the cancel, so Wait finds it when it wakes up.
      int none = 0;
      if (signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo))) cancel_();
    }
  }
}

void Terminator::SetLogger(Logger log) {
  std::lock_guard lock(mu_);
  log_ = std::move(log);
}

void Terminator::Log(Level level, std::string message) {
  Logger log;
  {
    std::lock_guard lock(mu_);
    // Copied, so that the logger runs without the lock and may itself call SetLogger or Add.
    log = log_;
  }
  if (log) log(level, std::move(message));
}

void Terminator::Add(Hook hook) {
  std::string problem;
  {
    // The lock ends before the warning, since Log takes it too. The hook is moved from only when
    // it is accepted, so its name is still there for the message.
    std::lock_guard lock(mu_);
    if (!hook.run) {
      problem = "has no function";
    } else if (started_) {
      problem = "was added after termination started";
    } else {
      hooks_.push_back(std::move(hook));
      return;
    }
  }
  Log(Level::kWarning, fmt::format("{} {}; ignored", Describe(hook), problem));
}

base::Error Terminator::Wait(const base::Context& ctx, std::chrono::nanoseconds limit) {
  if (waited_.exchange(true)) return base::Error::New("termination: Wait called more than once");
  ctx.Wait();
  // The limit counts from the end of the context, not from the call to Wait.
  const Clock::time_point start = Clock::now();
  const Clock::time_point limit_at = After(start, limit);
  const int signal = signal_.load();
  Log(Level::kInfo, signal != 0
                        ? fmt::format("termination started by signal {}", SignalName(signal))
                        : fmt::format("termination started: {}", ctx.Err().Text()));

  // Within one order, hooks keep the order in which they were added.
  Orders orders;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock that takes the hooks: a concurrent Add either gets its hook into
    // this run or is refused with a warning.
    started_ = true;
    for (Hook& hook : hooks_) orders[hook.order].push_back(std::move(hook));
    hooks_.clear();
  }

  for (auto order = orders.begin(); order != orders.end(); ++order) {
    if (Clock::now() >= limit_at) return TimedOut(orders, order, limit);
    std::vector<Running> running;
    // The whole order is started before any of it is waited for, so its hooks share the time.
    for (const Hook& hook : order->second) running.push_back(Start(hook));
    bool limit_reached = false;
    for (Running& r : running) {
      // Once the limit has passed, the rest of this order is only looked at, not waited for.
      const Clock::time_point until = limit_reached ? Clock::now() : std::min(r.deadline, limit_at);
      // With a limit of 10 s and timeouts of 5 s and 30 s, a first hook that hangs is given up at
      // 5 s and the next order could still run; the second, cut off at 10 s, returns false and
      // ends the termination.
      if (!Settle(r, until)) limit_reached = true;
    }
    if (limit_reached) return TimedOut(orders, std::next(order), limit);
  }
  Log(Level::kInfo,
      fmt::format("termination complete in {}", base::FormatDuration(Clock::now() - start)));
  return {};
}

Terminator::Running Terminator::Start(const Hook& hook) {
  Running r{&hook, Clock::now(), {}, std::make_shared<Outcome>(), {}};
  r.deadline = After(r.start, hook.timeout);
  // Fresh: the context that started termination has ended, and the hook needs time to work.
  auto [ctx, cancel] = base::WithDeadline(base::Context::Background(), r.deadline);
  // The thread owns copies of the function, context and outcome, because an overrunning hook can
  // outlive the Hook objects, which go when Wait returns.
  r.thread = std::thread(
      [run = hook.run, ctx, cancel, outcome = r.outcome] { RunHook(run, ctx, cancel, *outcome); });
  return r;
}

bool Terminator::Settle(Running& r, Clock::time_point until) {
  std::unique_lock lock(r.outcome->mu);
  // Returns at once if the hook is done, and with a time already past it just checks the flag.
  r.outcome->cv.wait_until(lock, until, [&] { return r.outcome->returned; });
  const bool returned = r.outcome->returned;
  const Clock::time_point end = r.outcome->end;
  const std::optional<std::string> failure = r.outcome->failure;
  lock.unlock();

  const std::string hook = Describe(*r.hook);
  const std::string timeout = base::FormatDuration(r.hook->timeout);
  if (!returned) {
    // Destroying a std::thread that is still joinable would end the process, so it must be moved
    // somewhere that lasts.
    overrunning_.push_back(std::move(r.thread));  // not waited for until the Terminator ends
    // Before its own deadline the hook can only have been cut off by the overall limit; after it,
    // the timeout is its own and the next order may go on.
    if (Clock::now() < r.deadline) {
      Log(Level::kError, fmt::format("{} still running at the termination limit", hook));
      return false;
    }
    Log(Level::kError, fmt::format("{} timed out after {}; left running", hook, timeout));
    return true;
  }
  r.thread.join();
  // A hook can be done and still be late: if the hook before it was waited for until 10 s, one
  // with a 5 s timeout that ended at 7 s is found returned here, but is logged as timed out.
  if (failure) {
    Log(Level::kError, fmt::format("{} failed: {}", hook, *failure));
  } else if (end > r.deadline) {
    Log(Level::kError, fmt::format("{} timed out after {}", hook, timeout));
  } else {
    Log(Level::kInfo, fmt::format("{} finished in {} (timeout {})", hook,
                                  base::FormatDuration(end - r.start), timeout));
  }
  return true;
}

base::Error Terminator::TimedOut(const Orders& orders, Orders::const_iterator from,
                                 std::chrono::nanoseconds limit) {
  // `from` is the first order not yet started: the current one when the limit passed between
  // orders, the next one when it passed while hooks ran.
  for (; from != orders.end(); ++from) {
    for (const Hook& hook : from->second) {
      Log(Level::kError, fmt::format("{} skipped: termination limit reached", Describe(hook)));
    }
  }
  return base::Error::New(
      fmt::format("termination timed out after {}", base::FormatDuration(limit)));
}

}  // namespace lib::termination
