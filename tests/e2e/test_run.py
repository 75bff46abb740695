"""The run command: log destinations and the signal-driven termination."""

import re
import signal
import pytest

RECORD = re.compile(
    r'^time="\d{4}-\d\d-\d\d \d\d:\d\d:\d\d" logLevel=(\w+)( message=("(\\.|[^"\\])*"|\S+))?'
    r" Datetime=\d{13} instanceID=0 serviceName=file-json serviceVersion=2\.7\.1"
    r" traceId=[0-9a-f]{32}$"
)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_signal_ends_run_with_identical_log_lines(service, tmp_path, signum):
    svc = service()
    svc.proc.send_signal(signum)
    code, out, err = svc.finish(timeout=60)
    assert code == 0, err

    first, _, logged = out.partition("\n")
    assert re.fullmatch(r"Running with \d+ CPUs", first)
    log_file = tmp_path / "logs" / "file-json.log"
    # The same lines; records logged at the same moment by two threads may reach the two
    # destinations in different orders.
    assert sorted(log_file.read_text().splitlines()) == sorted(logged.splitlines())
    lines = logged.splitlines()
    assert lines, "termination should be logged"
    for line in lines:
        assert RECORD.match(line), line
    assert oct(log_file.stat().st_mode & 0o777) == "0o600"
    assert oct((tmp_path / "logs").stat().st_mode & 0o777) == "0o755"


def test_second_signal_does_not_interrupt_termination(service):
    svc = service()
    svc.proc.send_signal(signal.SIGINT)
    svc.proc.send_signal(signal.SIGTERM)
    svc.proc.send_signal(signal.SIGINT)
    code, _, err = svc.finish(timeout=60)
    assert code == 0, err


def test_level_threshold_applies_to_run(service, tmp_path):
    # At level 1 not even the listening line is written; the CPU line comes from the command.
    svc = service(wait=False, ZENTAVORIX_PLUGIN_JSON_LOG_LVL="1")
    svc.wait_for_output("Running with")
    svc.proc.send_signal(signal.SIGTERM)
    code, out, _ = svc.finish(timeout=60)
    assert code == 0
    assert out.splitlines()[1:] == []
    assert not (tmp_path / "logs" / "file-json.log").exists()
