"""A service's footprint in threads and descriptors, read from /proc: what tests that provoke
failures or abandoned requests compare before and after, to show nothing was left behind."""

import os
import threading
import time

import requests

# The storage and registration clients keep up to this many descriptors per pooled transfer
# handle (a wake-up pair and one idle connection); a handle still being released when the next
# request starts may add one more to the pool, so a few handles' worth is the price of pooling,
# not a leak.
POOLED_DESCRIPTORS = 3 * 4


def counts(pid):
    """Threads and open descriptors of a process."""
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def descriptors(pid):
    return sorted(os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd"))


def footprint(svc, quiet=0.5):
    """Threads and descriptors of a service that is up, once they have stayed the same for
    `quiet` seconds: the messaging threads start a moment after shipping has begun."""
    assert requests.get(f"{svc.base}/api/health-check", timeout=10).status_code == 200
    last, changed = counts(svc.proc.pid), time.monotonic()
    deadline = changed + 15
    while time.monotonic() - changed < quiet:
        assert time.monotonic() < deadline, "threads and descriptors kept changing"
        time.sleep(0.05)  # staying the same is what is waited for: look again shortly
        if (now := counts(svc.proc.pid)) != last:
            last, changed = now, time.monotonic()
    return last


def assert_back_to(svc, before, timeout=30, pooled=POOLED_DESCRIPTORS):
    """Waits until the service holds no more threads, and no more descriptors than `pooled`
    add, than `before`; then it must still answer."""
    deadline = time.monotonic() + timeout
    while True:
        threads, fds = counts(svc.proc.pid)
        if threads <= before[0] and fds <= before[1] + pooled:
            break
        assert time.monotonic() < deadline, \
            f"{(threads, fds)} against {before}: {descriptors(svc.proc.pid)}"
        time.sleep(0.05)  # nothing announces a thread's end: look again shortly
    assert requests.get(f"{svc.base}/api/health-check", timeout=10).json()["success"] == 1


def rss(pid, field="VmRSS"):
    """A memory figure of a process in bytes: VmRSS (resident), RssAnon (its own memory, not
    mapped files), VmHWM (the peak)."""
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status
                    if line.startswith(field + ":"))


class Peak:
    """The largest value `read()` gives while the block runs, sampled every 10 ms."""

    def __init__(self, read):
        self.read, self.peak, self._done = read, read(), threading.Event()
        self._sampler = threading.Thread(target=self._sample)

    def _sample(self):
        while not self._done.wait(0.01):
            self.peak = max(self.peak, self.read())

    def __enter__(self):
        self._sampler.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._sampler.join()
