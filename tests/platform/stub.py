"""Runs the platform stand-in for tests and drives its control API.

    with PlatformStub(documents_dir) as platform:
        ...  # point the service's discovery.url at platform.url
        platform.add_fault(path="/api/module/v1/storage/*", status=500, times=1)
        platform.wait_for(method="PUT", path="/api/module/v1/discovery/file-json")

The stand-in runs in a child process that binds port 0 itself and prints the address it got, so
no other process can take the port between choosing and binding it.
"""

import json
import pathlib
import selectors
import subprocess
import sys
import time
import urllib.parse
import urllib.request

SCRIPT = pathlib.Path(__file__).resolve().with_name("platform_stub.py")
_WAIT_SLICE = 50.0  # below the stand-in's own cap on one long poll


class PlatformStub:
    def __init__(self, documents, module_url: str | None = None, host: str = "127.0.0.1"):
        self.documents = pathlib.Path(documents)
        self._command = [sys.executable, str(SCRIPT), "--host", host, "--port", "0",
                         "--documents", str(documents)]
        if module_url:
            self._command += ["--module-url", module_url]
        self._proc = None
        self.url = None

    def start(self, timeout: float = 10.0) -> "PlatformStub":
        self._proc = subprocess.Popen(self._command, stdout=subprocess.PIPE)
        with selectors.DefaultSelector() as selector:
            selector.register(self._proc.stdout, selectors.EVENT_READ)
            if not selector.select(timeout):
                self.stop()
                raise TimeoutError(f"the stand-in did not report its address in {timeout} s")
        line = self._proc.stdout.readline().decode()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"the stand-in did not start: {line!r}")
        self.url = line.split()[-1]
        return self

    def stop(self) -> None:
        if self._proc is None:
            return
        self._proc.terminate()
        try:
            self._proc.wait(10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._proc.stdout.close()
        self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self) -> int:
        return urllib.parse.urlsplit(self.url).port

    def call(self, method: str, path: str, body=None, timeout: float = 10.0):
        """One control request; the decoded JSON answer. HTTPError for any status but 2xx."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.load(answer)

    def requests(self, **filters) -> list[dict]:
        """Journal entries that match the filters (method, path, service, since)."""
        return self._select(filters)["requests"]

    def last_seq(self) -> int:
        """The seq of the latest request so far: pass it as `since` to wait for later ones."""
        return self._select({})["last_seq"]

    def wait_for(self, timeout: float = 10.0, count: int = 1, **filters) -> list[dict]:
        """Waits until `count` journal entries match; TimeoutError when the deadline passes."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            wait = max(0.0, min(left, _WAIT_SLICE))
            found = self._select({**filters, "count": count, "wait": wait})["requests"]
            if len(found) >= count:
                return found
            if left <= 0:
                raise TimeoutError(f"{len(found)} of {count} requests matching {filters} "
                                   f"within {timeout} s; journal: {self.requests()}")

    def clear_requests(self) -> None:
        self.call("DELETE", "/_stub/requests")

    def add_fault(self, **fault) -> dict:
        """Adds a fault knob (see control.py for the members); answers it with its id."""
        return self.call("POST", "/_stub/faults", fault)

    def faults(self) -> list[dict]:
        return self.call("GET", "/_stub/faults")["faults"]

    def remove_fault(self, fault_id: int) -> None:
        self.call("DELETE", f"/_stub/faults/{fault_id}")

    def clear_faults(self) -> None:
        self.call("DELETE", "/_stub/faults")

    def forget(self, name: str) -> bool:
        return self.call("POST", "/_stub/forget", {"name": name})["forgotten"]

    def reset(self) -> None:
        self.call("POST", "/_stub/reset")

    def _select(self, filters: dict) -> dict:
        query = urllib.parse.urlencode({k: v for k, v in filters.items() if v is not None})
        return self.call("GET", f"/_stub/requests?{query}", timeout=_WAIT_SLICE + 10)
