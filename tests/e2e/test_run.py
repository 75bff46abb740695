"""The run command: log destinations and the signal-driven termination."""

import os
import re
import selectors
import signal
import subprocess
import time

import pytest

RECORD = re.compile(
    r'^time="\d{4}-\d\d-\d\d \d\d:\d\d:\d\d" logLevel=(\w+)( message=("[^"]*"|\S+))?'
    r" Datetime=\d{13} instanceID=0 serviceName=file-json serviceVersion=2\.7\.1"
    r" traceId=[0-9a-f]{32}$"
)


class Service:
    """A running `file-json run` whose standard output is read as it comes."""

    def __init__(self, binary, cwd, env):
        self.proc = subprocess.Popen(
            [binary, "run"], cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.proc.stdout, selectors.EVENT_READ)

    def wait_for_output(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.out:
            left = deadline - time.monotonic()
            assert left > 0, f"no {text!r} in {self.out!r}"
            if self.selector.select(left):
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                assert chunk, f"output ended without {text!r}: {self.out!r}"
                self.out += chunk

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
    started = []

    def _start(**env):
        full = {k: v for k, v in os.environ.items() if not k.startswith("ZENTAVORIX_")}
        full["ZENTAVORIX_PLUGIN_JSON_LOG_PATH"] = str(tmp_path / "logs" / "file-json.log")
        full.update(env)
        svc = Service(binary, tmp_path, full)
        started.append(svc)
        return svc

    yield _start
    for svc in started:
        svc.kill()


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_signal_ends_run_quickly_with_identical_log_lines(service, tmp_path, signum):
    svc = service()
    svc.wait_for_output("CPUs\n")
    started = time.monotonic()
    svc.proc.send_signal(signum)
    code, out, err = svc.finish(timeout=10)
    assert code == 0, err
    assert time.monotonic() - started < 1.0

    first, _, logged = out.partition("\n")
    assert re.fullmatch(r"Running with \d+ CPUs", first)
    log_file = tmp_path / "logs" / "file-json.log"
    assert log_file.read_text() == logged
    lines = logged.splitlines()
    assert lines, "termination should be logged"
    for line in lines:
        assert RECORD.match(line), line
    assert oct(log_file.stat().st_mode & 0o777) == "0o600"
    assert oct((tmp_path / "logs").stat().st_mode & 0o777) == "0o755"


def test_second_signal_does_not_interrupt_termination(service):
    svc = service()
    svc.wait_for_output("CPUs\n")
    svc.proc.send_signal(signal.SIGINT)
    svc.proc.send_signal(signal.SIGTERM)
    svc.proc.send_signal(signal.SIGINT)
    code, _, err = svc.finish(timeout=10)
    assert code == 0, err


def test_level_threshold_applies_to_run(service, tmp_path):
    svc = service(ZENTAVORIX_PLUGIN_JSON_LOG_LVL="1")
    svc.wait_for_output("CPUs\n")
    svc.proc.send_signal(signal.SIGTERM)
    code, out, _ = svc.finish(timeout=10)
    assert code == 0
    assert out.splitlines()[1:] == []
    assert not (tmp_path / "logs" / "file-json.log").exists()
