"""Log shipping: once registered, the service publishes every record, exactly as its log file line,
to the "logstash" exchange of a real broker; an outage of the broker delays records but never
stalls the requests that log them."""

import re
import signal
import sys
import urllib.error
import urllib.request
import uuid

import pika
import pytest

from conftest import ROOT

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
            for method, properties, body in self.channel.consume(
                    self.name, auto_ack=True, inactivity_timeout=timeout):
                if method is None:
                    self.channel.cancel()
                    assert not must, f"no record with {text!r} within {timeout} s"
                    return None
                self.received.append((method, properties, body))
                if text.encode() in body:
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
        received = queue.wait_for("termination complete")
    finally:
        queue.close()

    bodies = [body for _, _, body in received]
    lines = file_lines(svc)
    first = lines.index(bodies[0])
    # Byte for byte the file's lines, in order, none left out, starting right after registration.
    assert bodies == lines[first:first + len(bodies)]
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

    bodies = b"".join(body for _, _, body in received)
    lines = b"".join(line for line in file_lines(svc) if b"Path=/probe/during-" in line)
    assert lines.count(b"\n") == 20
    assert lines in bodies
