"""Log shipping: once registered, the service publishes every record, exactly as its log file line,
to the "logstash" exchange of a real broker; an outage of the broker delays records but never
stalls the requests that log them."""

import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid

import pika
import pytest

from conftest import ROOT
from footprint import counts

sys.path.insert(0, str(ROOT / "tests" / "platform"))
from stub import PlatformStub  # noqa: E402

KEY = "logstash.file-json.system"
INSTANCE = re.compile(rb" instanceID=(\d+) ")


class LogQueue:
    """A queue bound to the log exchange, read by the test like the platform's collector."""

    def __init__(self, broker):
        self.broker = broker
        self.name = f"collector-{uuid.uuid4()}"
        self.received = []
        self._open()
        # Declared alike by the service, so declaring it first here is no conflict; the queue
        # outlives this client's connection so that an outage loses nothing.
        self.channel.exchange_declare("logstash", exchange_type="topic", durable=False)
        self.channel.queue_declare(self.name)
        self.channel.queue_bind(self.name, "logstash", routing_key=KEY)

    def _open(self):
        self.connection = pika.BlockingConnection(
            pika.ConnectionParameters("127.0.0.1", self.broker.port))
        self.channel = self.connection.channel()

    def reopen(self):
        try:
            self.connection.close()
        except pika.exceptions.AMQPError:
            pass
        self._open()

    def wait_for(self, text, timeout=60, must=True):
        """Reads messages until one holds `text`; returns all received so far (or None when
        `must` is off and none came within `timeout`)."""
        if not any(text.encode() in body for _, _, body in self.received):
            messages = self.channel.consume(self.name, auto_ack=True, inactivity_timeout=timeout)
            for method, properties, body in messages:
                if method is None:
                    self.channel.cancel()
                    assert not must, f"no record with {text!r} within {timeout} s"
                    return None
                self.received.append((method, properties, body))
                if text.encode() in body:
                    # Cancelling the consumer drops what the broker has delivered to it already
                    # (acknowledged on delivery): those are kept first.
                    while self.channel.get_waiting_message_count() > 0:
                        self.received.append(next(messages))
                    break
            self.channel.cancel()
        return self.received

    def drain(self, quiet=2):
        """Reads what is still on its way once the sender has ended: until `quiet` seconds pass
        without a message."""
        for method, properties, body in self.channel.consume(
                self.name, auto_ack=True, inactivity_timeout=quiet):
            if method is None:
                break
            self.received.append((method, properties, body))
        self.channel.cancel()
        return self.received

    def wait_until_shipping(self, svc, deadline=60):
        """Shipping starts once the service has registered and reached the broker, a moment
        after the registration line: logs requests until one of them arrives."""
        for n in range(deadline):
            assert probe(svc, f"shipping-{n}") == 404
            if self.wait_for(f'Path=/probe/shipping-{n}"', timeout=1, must=False):
                return
        raise AssertionError(f"no record shipped within {deadline} s")

    def close(self):
        self.channel.queue_delete(self.name)
        self.connection.close()


@pytest.fixture
def platform(tmp_path):
    documents = tmp_path / "documents"
    documents.mkdir()
    with PlatformStub(documents) as stub:
        yield stub


def probe(svc, name):
    """A request the service logs (unknown paths are answered 404 and logged)."""
    try:
        urllib.request.urlopen(f"{svc.base}/probe/{name}", timeout=30)
    except urllib.error.HTTPError as answer:
        return answer.code
    return 200


def file_lines(svc):
    return svc.log_path.read_bytes().splitlines(keepends=True)


def test_records_are_shipped_as_their_log_file_lines_once_registered(service, platform, broker):
    queue = LogQueue(broker)
    try:
        svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url)
        svc.wait_for_output("plugin-service registry success")
        queue.wait_until_shipping(svc)
        assert probe(svc, "shipped") == 404
        queue.wait_for("Path=/probe/shipped")

        svc.proc.send_signal(signal.SIGTERM)
        code, _, err = svc.finish(timeout=60)
        assert code == 0, err
        # Records of the termination still go out before the process ends.
        queue.wait_for("termination complete")
        received = queue.drain()
    finally:
        queue.close()

    bodies = [body for _, _, body in received]
    lines = file_lines(svc)
    first = lines.index(bodies[0])
    # Byte for byte the file's lines, each once, none left out from registration on (threads that
    # log at the same moment may reach the file and the queue in either order); only the
    # connection's farewell comes after shipping has stopped.
    assert len(set(bodies)) == len(bodies) and set(bodies) <= set(lines[first:])
    unshipped = [line for line in set(lines[first:]) - set(bodies)
                 if b"tools rabbitmq Connection" not in line]
    assert not unshipped, unshipped
    assert b"plugin-service registry success" in b"".join(lines[:first])
    # Records made after registration carry its id (the termination coordinator's were derived
    # from the logger of before and keep 0).
    registered = {INSTANCE.search(body).group(1) for body in bodies if b"incoming request" in body}
    assert len(registered) == 1 and registered != {b"0"}
    assert {INSTANCE.search(line).group(1) for line in lines[:first]} == {b"0"}
    for method, properties, _ in received:
        assert (method.exchange, method.routing_key) == ("logstash", KEY)
        assert properties.headers is None and properties.content_type is None
        assert properties.delivery_mode is None and properties.timestamp is None


def test_a_broker_outage_delays_records_without_stalling_requests(service, platform,
                                                                   private_broker):
    queue = LogQueue(private_broker)
    try:
        svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                      **private_broker.service_env())
        svc.wait_for_output("plugin-service registry success")
        queue.wait_until_shipping(svc)

        # The broker refuses connections and drops the open ones; its topology stays.
        private_broker.ctl("suspend_listeners")
        private_broker.ctl("close_all_connections", "test outage")
        for n in range(20):
            assert probe(svc, f"during-{n}") == 404
        # All answered while the broker was still away.
        private_broker.ctl("resume_listeners")
        queue.reopen()
        received = queue.wait_for("Path=/probe/during-19")
    finally:
        queue.close()

    # Each record of the outage arrives once, as its file line, in order.
    during = [body for _, _, body in received if b"Path=/probe/during-" in body]
    assert during == [line for line in file_lines(svc) if b"Path=/probe/during-" in line]
    assert len(during) == 20


def broker_has_exchange(broker, name):
    listed = subprocess.run(["bash", str(broker.SCRIPT), "ctl", broker.dir, "list_exchanges",
                             "name"], capture_output=True, text=True, timeout=60).stdout
    return name in listed.split()


def test_shipping_resumes_after_the_broker_restarts_and_reconnects_leak_nothing(
        service, platform, private_broker):
    svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                  **private_broker.service_env())
    queue = LogQueue(private_broker)
    queue.wait_until_shipping(svc)
    queue.connection.close()
    before = counts(svc.proc.pid)

    # A restart of the broker's application forgets the non-durable exchange; the service
    # declares it again once it has re-dialled.
    private_broker.ctl("stop_app")
    assert probe(svc, "while-stopped") == 404
    private_broker.ctl("start_app")
    deadline = time.monotonic() + 60
    while not broker_has_exchange(private_broker, "logstash"):
        assert time.monotonic() < deadline, "the exchange was not declared again"
    queue = LogQueue(private_broker)
    try:
        queue.wait_until_shipping(svc)

        # Connections dropped again and again: the service re-dials each time and ends up with
        # what it had.
        for cycle in range(20):
            private_broker.ctl("close_all_connections", f"cycle {cycle}")
            queue.reopen()
            queue.wait_until_shipping(svc)
    finally:
        queue.close()
    # Request threads and sockets of the probes end a moment after their answers.
    deadline = time.monotonic() + 30
    while ((now := counts(svc.proc.pid))[0] > before[0] or now[1] > before[1]) \
            and time.monotonic() < deadline:
        time.sleep(0.05)  # nothing announces a thread's end: look again shortly
    assert now[0] <= before[0] and now[1] <= before[1], (before, now)
    # One connection with the log publisher's one channel: nothing left behind by earlier ones.
    # rabbitmqctl itself can fail on a busy machine: ask again until the answer comes.
    deadline = time.monotonic() + 30
    while True:
        listed = subprocess.run(["bash", str(private_broker.SCRIPT), "ctl", private_broker.dir,
                                 "list_connections", "-q", "channels"], capture_output=True,
                                text=True, timeout=60)
        if (listed.returncode == 0 and listed.stdout.split() == ["channels", "1"]) \
                or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    assert (listed.returncode, listed.stdout.split()) == (0, ["channels", "1"]), \
        listed.stdout + listed.stderr


def test_sigterm_while_the_broker_is_away_ends_in_time(service, platform, private_broker):
    svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                  **private_broker.service_env())
    queue = LogQueue(private_broker)
    try:
        queue.wait_until_shipping(svc)
    finally:
        queue.close()
    private_broker.ctl("suspend_listeners")
    private_broker.ctl("close_all_connections", "test outage")
    for n in range(5):
        assert probe(svc, f"stranded-{n}") == 404

    svc.proc.send_signal(signal.SIGTERM)
    # The termination limit (30 s) and the 5 s given to queued records, with room to spare.
    code, _, err = svc.finish(timeout=60)
    assert code == 0, err
    assert re.search(r"^\d+ log records were not shipped to RabbitMQ$", err, re.MULTILINE), err
