"""Shared fixtures of the black-box tests: they run the built file-json binary."""

import os
import pathlib
import re
import selectors
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def binary():
    path = pathlib.Path(os.environ.get("FILE_JSON_BIN", ROOT / "build" / "sanitize" / "file-json"))
    if not path.exists():
        pytest.fail(f"{path} is missing; build it with scripts/build.sh sanitize")
    return str(path)


def clean_environment(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZENTAVORIX_")}
    env.update(extra or {})
    return env


@pytest.fixture
def run(binary, tmp_path):
    """Runs the binary in a scratch directory with none of our environment variables set."""

    def _run(*args, env=None, timeout=30):
        return subprocess.run(
            [binary, *args],
            cwd=tmp_path,
            env=clean_environment(env),
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    return _run


LISTENING = re.compile(rb'message="HTTP server listening on ([^"\s]+):(\d+)"')


class Service:
    """A running `file-json run`; its standard output is collected as it comes."""

    def __init__(self, binary, cwd, env):
        self.port = None
        self.base = None
        self.log_path = pathlib.Path(env["ZENTAVORIX_PLUGIN_JSON_LOG_PATH"])
        self.proc = subprocess.Popen(
            [binary, "run"], cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.proc.stdout, selectors.EVENT_READ)

    def _read_some(self, timeout):
        if self.selector.select(timeout):
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return False
            self.out += chunk
        return True

    def wait_for_output(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.out:
            left = deadline - time.monotonic()
            assert left > 0, f"no {text!r} in {self.out!r}"
            assert self._read_some(left), f"output ended without {text!r}: {self.out!r}"
        return self.out.decode()

    def wait_until_serving(self, timeout=60):
        """Waits for the listening line and takes the bound port from it (the service binds 0)."""
        self.wait_for_output("HTTP server listening on", timeout)
        while not (found := LISTENING.search(self.out)):
            assert self._read_some(timeout), f"output ended: {self.out!r}"
        host, port = found.group(1).decode(), int(found.group(2))
        self.port = port
        self.base = f"http://{host}:{port}"

    def output(self):
        """Standard output so far (what has arrived)."""
        while self._read_some(0):
            if not self.selector.select(0):
                break
        return self.out.decode()

    def finish(self, timeout):
        out, err = self.proc.communicate(timeout=timeout)
        self.out += out
        return self.proc.returncode, self.out.decode(), err.decode()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


@pytest.fixture
def service(binary, tmp_path):
    """Starts `file-json run` on port 0 (any free port) with its log in the scratch directory."""
    started = []

    def _start(wait=True, **env):
        full = clean_environment({
            "ZENTAVORIX_PLUGIN_JSON_LOG_PATH": str(tmp_path / "logs" / "file-json.log"),
            "ZENTAVORIX_PLUGIN_JSON_HTTP_PORT": "0",
            "ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL": "http://127.0.0.1:9",
            **env,
        })
        svc = Service(binary, tmp_path, full)
        started.append(svc)
        if wait:
            svc.wait_until_serving()
        return svc

    yield _start
    for svc in started:
        svc.kill()
