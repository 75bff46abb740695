"""Shared fixtures of the black-box tests: they run the built file-json binary."""

import itertools
import os
import pathlib
import re
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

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
def documents(tmp_path):
    """An empty folder for the documents the platform stand-in serves."""
    folder = tmp_path / "documents"
    folder.mkdir()
    return folder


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
    """A running `file-json run`. Its standard output and error are drained all the time by
    reader threads (a full pipe would stall the service's logging) and kept for the test."""

    def __init__(self, binary, cwd, env):
        self.port = None
        self.base = None
        self.log_path = pathlib.Path(env["ZENTAVORIX_PLUGIN_JSON_LOG_PATH"])
        self.proc = subprocess.Popen(
            [binary, "run"], cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.err = b""
        self._ended = 0
        self._changed = threading.Condition()
        self._readers = [threading.Thread(target=self._drain, args=(self.proc.stdout, "out")),
                         threading.Thread(target=self._drain, args=(self.proc.stderr, "err"))]
        for reader in self._readers:
            reader.start()

    def _drain(self, pipe, name):
        while chunk := os.read(pipe.fileno(), 65536):
            with self._changed:
                setattr(self, name, getattr(self, name) + chunk)
                self._changed.notify_all()
        with self._changed:
            self._ended += 1
            self._changed.notify_all()

    def wait_for_output(self, text, timeout=60):
        """Waits until standard output holds `text`; returns all of it."""
        with self._changed:
            ready = self._changed.wait_for(
                lambda: text.encode() in self.out or self._ended == 2, timeout)
            assert ready, f"no {text!r} within {timeout} s in {self.out!r}"
            assert text.encode() in self.out, f"output ended without {text!r}: {self.out!r}"
            return self.out.decode()

    def wait_for_match(self, pattern, timeout=60):
        """Waits until standard output holds a match of the regular expression `pattern` (text);
        the match, in text."""
        regex = re.compile(pattern)
        with self._changed:
            self._changed.wait_for(
                lambda: regex.search(self.out.decode(errors="replace")) or self._ended == 2,
                timeout)
            found = regex.search(self.out.decode(errors="replace"))
            assert found, f"no line matching {pattern!r} within {timeout} s"
            return found

    def wait_until_serving(self, timeout=60):
        """Waits for the listening line and takes the bound port from it (the service binds 0)."""
        with self._changed:
            ready = self._changed.wait_for(
                lambda: LISTENING.search(self.out) or self._ended == 2, timeout)
            found = LISTENING.search(self.out)
            assert ready and found, f"not listening: {self.out!r} {self.err!r}"
        host, port = found.group(1).decode(), int(found.group(2))
        self.port = port
        self.base = f"http://{host}:{port}"

    def wait_until_shipping(self, timeout=60):
        """Requests unknown paths until one's log line carries the registration id: from then on
        records go to the broker too, and the service's messaging threads are all up."""
        deadline = time.monotonic() + timeout
        for n in itertools.count():
            mark = f'Path=/_shipping/{n}"'
            try:
                urllib.request.urlopen(f"{self.base}/_shipping/{n}", timeout=10)
            except urllib.error.HTTPError:
                pass
            line = next(line for line in self.wait_for_output(mark).splitlines() if mark in line)
            if " instanceID=0 " not in line:
                return
            assert time.monotonic() < deadline, "log shipping did not start"

    def output(self):
        """Standard output so far."""
        with self._changed:
            return self.out.decode()

    def finish(self, timeout):
        """Waits for the process to end; its status and all it wrote."""
        code = self.proc.wait(timeout=timeout)
        for reader in self._readers:
            reader.join()
        return code, self.out.decode(), self.err.decode()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for reader in self._readers:
            reader.join()


class Broker:
    """A RabbitMQ broker of the tests (scripts/rabbitmq.sh): its port, and rabbitmqctl."""

    SCRIPT = ROOT / "scripts" / "rabbitmq.sh"

    def __init__(self, directory, port):
        self.dir = str(directory)
        self.port = int(port)
        self.url = f"amqp://guest:guest@127.0.0.1:{self.port}"

    @classmethod
    def start(cls, directory):
        """A broker on a free port of the script's choosing."""
        started = subprocess.run(["bash", str(cls.SCRIPT), "start", str(directory)],
                                 capture_output=True, text=True, timeout=300)
        if started.returncode != 0:
            raise RuntimeError(started.stderr.strip())
        return cls(directory, pathlib.Path(directory, "port").read_text().strip())

    def stop(self):
        subprocess.run(["bash", str(self.SCRIPT), "stop", self.dir], capture_output=True,
                       timeout=120)

    def ctl(self, *args):
        subprocess.run(["bash", str(self.SCRIPT), "ctl", self.dir, *args], check=True,
                       capture_output=True, timeout=60)

    def service_env(self):
        return {"ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_HOST": "127.0.0.1",
                "ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PORT": str(self.port),
                "ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD": "guest"}


@pytest.fixture(scope="session")
def broker():
    """The test run's broker (scripts/test.sh starts it), or one of this session's own."""
    url = os.environ.get("FILE_JSON_TEST_AMQP_URL")
    if url:
        yield Broker(os.environ["FILE_JSON_TEST_RABBITMQ_DIR"], url.rsplit(":", 1)[1])
        return
    with tempfile.TemporaryDirectory(prefix="file-json-broker.") as directory:
        own = Broker.start(directory)
        try:
            yield own
        finally:
            own.stop()


@pytest.fixture
def private_broker(tmp_path):
    """A broker of one test's own, for outages that must not disturb other tests."""
    own = Broker.start(tmp_path / "broker")
    try:
        yield own
    finally:
        own.stop()


@pytest.fixture
def service(binary, tmp_path, broker):
    """Starts `file-json run` on port 0 (any free port) with its log in the scratch directory,
    shipping its records, once registered, to the tests' broker."""
    started = []

    def _start(wait=True, **env):
        full = clean_environment({
            "ZENTAVORIX_PLUGIN_JSON_LOG_PATH": str(tmp_path / "logs" / "file-json.log"),
            "ZENTAVORIX_PLUGIN_JSON_HTTP_PORT": "0",
            "ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL": "http://127.0.0.1:9",
            **broker.service_env(),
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


@pytest.fixture
def tmpfs(tmp_path):
    """Mounts a small tmpfs (root only); skips the test where mounting is refused."""
    mounted = []

    def _mount(name, options):
        point = tmp_path / name
        point.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(point)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
        mounted.append(point)
        return point

    yield _mount
    for point in mounted:
        # Lazily: the service may still hold a file there until it is killed.
        subprocess.run(["umount", "-l", str(point)], check=True)
