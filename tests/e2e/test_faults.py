"""Faults of the service's surroundings, injected from outside: the storage service failing,
slow, hung or at an address where nothing listens; the discovery service away at start or
losing the registration; the broker going away under a load-data stream; a temporary directory
of exports that is missing, read-only or full. Each fault gives its defined answer, and
afterwards the service still answers and holds no more threads or descriptors than before.

(Clients that go away in the middle of a load-data stream or an export are in
test_load_data.py and test_export.py.)"""

import json
import os
import random
import re
import signal
import socket
import subprocess
import sys

import pytest
import requests

from conftest import ROOT
from footprint import assert_back_to, footprint
from test_load_data import ID_MISSING, THREE, line, load, put

sys.path.insert(0, str(ROOT / "tests" / "platform"))
from stub import PlatformStub  # noqa: E402

REGISTER = "/api/module/v1/discovery"
HEARTBEAT = "/api/module/v1/discovery/file-json"
STORAGE = "/api/module/v1/storage/*"
STORAGE_LOOK_UP = "/api/v1/discovery/file-storage"
NOWHERE = "http://127.0.0.1:9"  # nothing listens on the discard port here

THREE_SIZE = len(json.dumps(THREE).encode())
THREE_ROWS = (line([{"0": 1, "1": None}, {"0": 2, "1": None}], False) + "\n" +
              line([{"0": 3, "1": None}], True) + "\n")
UNHANDLED = ('{"code":"internal server error","Title":"Internal server error",'
             '"Message":"unhandled server error","HttpCode":500,"SourceError":{},"Errors":null}')
COLUMNS = '[{"name":"id","column_type":"number"},{"name":"name","column_type":"string"}]'


@pytest.fixture
def platform(documents):
    put(documents, "three.json", THREE)
    with PlatformStub(documents) as stub:
        yield stub


@pytest.fixture
def plugin(service, platform):
    """A registered, shipping service that has fetched a document once (so the storage service's
    address is known and a transfer handle pooled), with its footprint."""
    svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url)
    svc.wait_until_shipping()
    assert load(svc, "three.json", ID_MISSING, 2).text == THREE_ROWS
    svc.before = footprint(svc)
    return svc


def wait_for_log(svc, pattern, timeout=30):
    """Waits until the service's output holds a line matching `pattern`; the match."""
    return svc.wait_for_match(pattern, timeout)


def error_of(answer):
    """The one error line of a load-data answer, decoded; its error text."""
    assert answer.status_code == 200
    lines = answer.text.splitlines()
    assert len(lines) == 1, answer.text
    decoded = json.loads(lines[0])
    assert decoded == {"data": None, "progress": 0, "total": 0, "complete": False,
                       "error": decoded["error"]}
    return decoded["error"]


def check_connection(svc, file):
    body = {"connect_fields": [{"name": "file", "value": file}]}
    return requests.post(f"{svc.base}/api/module/v1/check-connection", json=body, timeout=60)


# --- the storage service -------------------------------------------------------------------

@pytest.mark.parametrize("fault, error, failed_attempts", [
    ({"status": 404}, "file not found", 1),
    ({"status": 500, "body": "disk <on> fire"},
     "status code 500 Internal Server Error - response disk <on> fire", 1),
    # The header came, so the request succeeded; the body broke while it was read.
    ({"drop_after_bytes": 10}, f"transfer closed with {THREE_SIZE - 10} bytes remaining to read",
     0),
    ({"drop_before_answer": True}, "Empty reply from server", 3),
], ids=["404", "500", "dropped-mid-document", "no-answer"])
def test_storage_failures_end_load_data_with_their_error_line(plugin, platform, fault, error,
                                                             failed_attempts):
    platform.add_fault(service="storage", path=STORAGE, **fault)
    assert error_of(load(plugin, "three.json", ID_MISSING, 2)) == error
    # Failed attempts are counted in the log, which has them before the load's own error line
    # (the stand-in may count more requests: the outbound client itself sends one again when a
    # kept-alive connection dies under it).
    wait_for_log(plugin, "plugin_use_case useCase read ParseJson failed: ")
    assert plugin.output().count("DiscoveryWrapper Do failed [") == failed_attempts
    checked = check_connection(plugin, "three.json")
    assert (checked.status_code, checked.text) == (500, UNHANDLED)
    platform.clear_faults()
    assert load(plugin, "three.json", ID_MISSING, 2).text == THREE_ROWS
    assert_back_to(plugin, plugin.before)


def test_a_large_document_that_breaks_off_ends_with_its_error_line(plugin, platform, tmp_path):
    # Large enough to be walked and checked while it downloads: the walk is left behind at the
    # break, and the read's error is the answer.
    items = ",".join('{"id":%d,"pad":"%s"}' % (i, "x" * 100) for i in range(12000))
    document = ('{"items":[%s]}' % items).encode()
    put(tmp_path / "documents", "large.json", document)
    kept = len(document) // 2
    platform.add_fault(service="storage", path=STORAGE, drop_after_bytes=kept)
    assert error_of(load(plugin, "large.json", ID_MISSING, 2)) == (
        f"transfer closed with {len(document) - kept} bytes remaining to read")
    platform.clear_faults()
    rows = load(plugin, "large.json", ID_MISSING, 5000).text.splitlines()
    assert [json.loads(row)["complete"] for row in rows] == [False, False, True]
    assert_back_to(plugin, plugin.before)


@pytest.mark.parametrize("fault, requests_sent", [
    ({"delay": 1.5}, 1),
    ({"trickle": {"bytes": 16, "interval": 0.02}}, 1),
    # Connections that bring no answer are tried again.
    ({"drop_before_answer": True, "times": 2}, 3),
], ids=["slow-answer", "trickled-document", "two-connections-dropped"])
def test_slow_or_flaky_storage_still_serves(plugin, platform, fault, requests_sent):
    since = platform.last_seq()
    platform.add_fault(service="storage", path=STORAGE, **fault)
    assert load(plugin, "three.json", ID_MISSING, 2).text == THREE_ROWS
    assert len(platform.requests(service="storage", since=since)) == requests_sent
    assert_back_to(plugin, plugin.before)


def open_load_data(svc, file):
    """A load-data request on a socket of its own; returns once the answer's header has come
    (it goes out before the document is fetched)."""
    body = json.dumps({"query_fields": [{"name": "file", "value": file}],
                       "columns": ID_MISSING, "limit": 1}).encode()
    client = socket.create_connection(("127.0.0.1", svc.port), timeout=30)
    client.sendall(b"POST /api/v1/load-data HTTP/1.1\r\nHost: x\r\n"
                   b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)
                   + body)
    received = b""
    while b"\r\n\r\n" not in received:
        chunk = client.recv(65536)
        assert chunk, "no answer header"
        received += chunk
    assert received.startswith(b"HTTP/1.1 200 "), received
    return client, received.split(b"\r\n\r\n", 1)[1]


@pytest.mark.parametrize("faults, waits_on, clients, transport_failed", [
    # The storage service takes the request and never answers (the outbound client sets no time
    # limit of its own: the request's end is what stops it).
    ([{"service": "storage", "path": STORAGE, "delay": 600}],
     {"service": "storage", "count": 1}, 20, False),
    # It sends the header and the document's first bytes, then nothing more.
    ([{"service": "storage", "path": STORAGE, "trickle": {"bytes": 16, "interval": 600}}],
     {"service": "storage", "count": 1}, 20, False),
    # The known address stopped answering and the discovery service no longer lists storage:
    # the look-up waits on its back-off until the request ends.
    ([{"service": "storage", "path": STORAGE, "drop_before_answer": True},
      {"method": "GET", "path": STORAGE_LOOK_UP, "status": 404}],
     {"path": STORAGE_LOOK_UP, "count": 2}, 3, True),
], ids=["storage-hangs", "storage-stalls-mid-document", "storage-cannot-be-located"])
def test_clients_that_give_up_on_a_waiting_load_release_it(plugin, platform, faults, waits_on,
                                                           clients, transport_failed):
    for fault in faults:
        platform.add_fault(**fault)
    # One after the other, so that what each one leaves behind would add up.
    for _ in range(clients):
        since = platform.last_seq()
        client, rest = open_load_data(plugin, "three.json")
        with client:
            platform.wait_for(since=since, timeout=30, **waits_on)
            assert rest == b""  # nothing but the header while the document is awaited
    # The faults stay: only the end of each request can free what waited on them.
    assert_back_to(plugin, plugin.before)
    plugin.wait_for_output("context canceled")
    # A client that left is no transport failure: its request looks nothing up again and leaves
    # no record of the storage client's.
    if not transport_failed:
        assert "DiscoveryWrapper" not in plugin.output()
        assert "restoreURL" not in plugin.output()
    platform.clear_faults()
    assert load(plugin, "three.json", ID_MISSING, 2).text == THREE_ROWS


def test_storage_at_an_address_where_nothing_listens(service, tmp_path):
    documents = tmp_path / "documents"
    documents.mkdir()
    put(documents, "three.json", THREE)
    with PlatformStub(documents, module_url=NOWHERE) as platform:
        svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url)
        svc.wait_until_shipping()
        before = footprint(svc)
        since = platform.last_seq()
        assert re.fullmatch(r"Failed to connect to 127\.0\.0\.1 port 9 after \d+ ms: "
                            r"Couldn't connect to server",
                            error_of(load(svc, "three.json", ID_MISSING, 2)))
        # The first look-up, then one after each failed attempt.
        assert len(platform.requests(path=STORAGE_LOOK_UP, since=since)) == 4
        assert_back_to(svc, before)

        # Storage moves to where it answers: the failed attempt makes the service look it up
        # again and fetch from there.
        platform.call("POST", REGISTER, {"name": "file-storage", "back_url": platform.url})
        assert load(svc, "three.json", ID_MISSING, 2).text == THREE_ROWS
        assert_back_to(svc, before)


# --- the discovery service -----------------------------------------------------------------

@pytest.mark.parametrize("fault, logged", [
    ({"method": "POST", "path": REGISTER, "drop_before_answer": True},
     "tools discovery_client client Register Post failed: "),
    # Taken, but the registry does not list the module: the registration is sent again.
    ({"method": "GET", "path": "/api/v1/discovery/file-json", "status": 404},
     "Status=404 Not Found | Method=GET | URL={url}/api/v1/discovery/file-json"),
], ids=["registration-unanswered", "registration-not-listed"])
def test_registration_keeps_trying_until_the_discovery_service_is_back(service, platform, fault,
                                                                       logged):
    platform.add_fault(service="discovery", **fault)
    svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url)
    platform.wait_for(method="POST", path=REGISTER, count=2)
    before = footprint(svc)
    platform.wait_for(method="POST", path=REGISTER, count=5, timeout=30)
    svc.wait_for_output(logged.format(url=platform.url))
    assert "plugin-service registry success" not in svc.output()
    # Attempts leave nothing behind.
    assert_back_to(svc, before)

    platform.clear_faults()
    svc.wait_for_output("plugin-service registry success", timeout=30)
    svc.wait_until_shipping()
    entry = platform.call("GET", "/api/v1/discovery/file-json")
    assert entry["name"] == "file-json"
    assert requests.get(f"{svc.base}/api/v1/info", timeout=10).json()["plugin_name"] == "file-json"


# Each case is set up on a service of its own, all at once, so that their first beats (30 s after
# registration) fall together. What follows the faulty beat: the service beats on without
# registering again, registers again, or, still trying to, is terminated.
HEARTBEAT_CASES = [
    ("answered-500", [{"method": "PUT", "path": HEARTBEAT, "status": 500, "times": 1}], False,
     "discovery_client client Register heartbeat failed: heartbeat failed", "beats-on"),
    # Twice: the outbound client sends a request again by itself when it meets a kept-alive
    # connection closed without an answer.
    ("unanswered", [{"method": "PUT", "path": HEARTBEAT, "drop_before_answer": True, "times": 2}],
     False,
     "discovery_client client Register heartbeat failed: "
     "tools discovery_client client heartbeat Put failed: ", "beats-on"),
    # The registry lost the module (answers the beat 404) and refuses it twice more.
    ("forgotten", [{"method": "POST", "path": REGISTER, "status": 500, "times": 2}], True,
     "Status=404 Not Found | Method=PUT | URL={url}/api/module/v1/discovery/file-json",
     "registers-again"),
    ("forgotten-for-good", [{"method": "POST", "path": REGISTER, "status": 500}], True,
     "Status=500 Internal Server Error | Method=POST | URL={url}/api/module/v1/discovery",
     "ends-on-sigterm"),
]


def test_heartbeat_failures(service, tmp_path):
    running = []
    try:
        for name, *_ in HEARTBEAT_CASES:
            documents = tmp_path / name
            documents.mkdir()
            platform = PlatformStub(documents).start()
            running.append((platform, None))
            svc = service(wait=False, ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                          ZENTAVORIX_PLUGIN_JSON_LOG_PATH=str(tmp_path / name / "file-json.log"))
            running[-1] = (platform, svc)
        for (_, faults, forget, *_), (platform, svc) in zip(HEARTBEAT_CASES, running):
            svc.wait_until_serving()
            svc.wait_until_shipping()
            svc.before = footprint(svc)
            svc.since = platform.last_seq()
            for fault in faults:
                platform.add_fault(service="discovery", **fault)
            if forget:
                assert platform.forget("file-json")

        for (name, _, forget, logged, then), (platform, svc) in zip(HEARTBEAT_CASES, running):
            platform.wait_for(method="PUT", path=HEARTBEAT, since=svc.since, timeout=60)
            svc.wait_for_output(logged.format(url=platform.url), timeout=30)
            if forget:
                beat = platform.requests(method="PUT", path=HEARTBEAT, since=svc.since)[0]
                assert beat["status"] == 404, name
            if then == "beats-on":
                assert platform.requests(method="POST", path=REGISTER, since=svc.since) == [], \
                    name
            elif then == "registers-again":
                platform.wait_for(method="POST", path=REGISTER, since=svc.since, count=3,
                                  timeout=30)
                platform.wait_for(method="GET", path="/api/v1/discovery/file-json",
                                  since=svc.since, timeout=30)
                assert platform.call("GET", "/api/v1/discovery/file-json")["name"] == "file-json"
            else:
                svc.proc.send_signal(signal.SIGTERM)
                code, out, err = svc.finish(timeout=60)
                assert code == 0, err
                assert "discovery_client client Register register failed: discovery_service " \
                       "service register BackoffRetry failed: tools sigmoidBackoff BackoffRetry " \
                       "Done failed: context canceled" in out
                continue
            assert_back_to(svc, svc.before)
    finally:
        for platform, _ in running:
            platform.stop()


# --- the broker ----------------------------------------------------------------------------

def test_a_broker_outage_under_a_load_data_stream(service, platform, private_broker):
    from test_log_shipping import LogQueue

    rows = 40000  # about 9 MB of stream, far beyond what the socket buffers hold
    put(platform.documents, "big.json",
        {"items": [{"id": i, "pad": "x" * 200} for i in range(rows)]})
    svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                  **private_broker.service_env())
    queue = LogQueue(private_broker)
    try:
        queue.wait_until_shipping(svc)
        before = footprint(svc)
        body = json.dumps({"query_fields": [{"name": "file", "value": "big.json"}],
                           "columns": [{"Name": "id", "Path": "0"}, {"Name": "pad", "Path": "1"}],
                           "limit": 1000}).encode()
        with socket.socket() as client:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            client.settimeout(60)
            client.connect(("127.0.0.1", svc.port))
            client.sendall(b"POST /api/v1/load-data HTTP/1.1\r\nHost: x\r\n"
                           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                           % len(body) + body)
            received = client.recv(65536)
            # The stream stalls on the unread socket while the broker drops every connection
            # and refuses new ones (a restart of the broker's application does the same to the
            # service, only far more slowly).
            private_broker.ctl("suspend_listeners")
            private_broker.ctl("close_all_connections", "test outage")
            while not received.endswith(b"\r\n0\r\n\r\n"):
                chunk = client.recv(1 << 20)
                assert chunk, "the stream ended before its last chunk"
                received += chunk
        # The request's record was made during the outage; it goes out once the broker is back.
        private_broker.ctl("resume_listeners")
        queue.reopen()
        queue.wait_for("Path=/api/v1/load-data")
    finally:
        queue.close()

    head, chunked = received.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200 ")
    lines = dechunk(chunked).decode().splitlines()
    assert [row["0"] for text in lines for row in json.loads(text)["data"]] == list(range(rows))
    assert json.loads(lines[-1])["complete"] and len(lines) == rows // 1000 + 1
    assert_back_to(svc, before)


def dechunk(data):
    body = b""
    while True:
        size, data = data.split(b"\r\n", 1)
        if int(size, 16) == 0:
            return body
        body += data[:int(size, 16)]
        data = data[int(size, 16) + 2:]


# --- the temporary directory of exports ----------------------------------------------------

@pytest.fixture
def exporter(service, platform):
    """Starts a registered service whose exports go to a directory of the test's choosing
    (registered, so that no retried registration comes and goes beside the exports)."""

    def _start(directory):
        svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                      ZENTAVORIX_PLUGIN_JSON_PATH_TMP_STORAGE=str(directory))
        svc.wait_until_shipping()
        return svc

    return _start


def unusable_dir(kind, tmp_path, tmpfs):
    """A directory no file can be created in, the text of the reason, and how to make it usable
    again. Root writes anywhere, so there a read-only one is a read-only mount."""
    if kind == "missing":
        directory = tmp_path / "absent"
        return directory, "No such file or directory", directory.mkdir
    if os.geteuid() == 0:
        directory = tmpfs("read-only", "ro,size=1m")
        return directory, "Read-only file system", lambda: subprocess.run(
            ["mount", "-o", "remount,rw", str(directory)], check=True)
    directory = tmp_path / "read-only"
    directory.mkdir(mode=0o500)
    return directory, "Permission denied", lambda: directory.chmod(0o700)


@pytest.mark.parametrize("kind", ["missing", "read-only"])
def test_a_temporary_directory_that_takes_no_file(exporter, tmp_path, tmpfs, kind):
    directory, cause, repair = unusable_dir(kind, tmp_path, tmpfs)
    svc = exporter(directory)
    before = footprint(svc)

    archive = requests.post(f"{svc.base}/api/v1/archive", timeout=10)
    assert (archive.status_code, archive.text) == (500, UNHANDLED)
    export = requests.post(f"{svc.base}/api/v1/export", data=COLUMNS + '[1,"x"]', timeout=10)
    assert (export.status_code, export.text) == (500, UNHANDLED)
    opened = rf"CreateTmpFile CreateTemp failed: open {re.escape(str(directory))}/\d+: {cause}"
    wait_for_log(svc, r'message="rest-service ResponseError: use_case useCase CreateArchive '
                      r'CreateArchive failed: export_tools ZipArchivesManager CreateArchive '
                      r'CreateTmpFile failed: use_case - ' + opened + '"')
    wait_for_log(svc, r'message="rest-service ResponseError: use_case useCase Export CreateTmpFile '
                      r'failed: use_case - ' + opened + '"')
    assert_back_to(svc, before)

    # Nothing of the failure is kept: once the directory takes files, exports work.
    repair()
    export = requests.post(f"{svc.base}/api/v1/export", data=COLUMNS + '[1,"x"]', timeout=10)
    assert export.status_code == 200
    assert export.content.startswith(b'{"columns":["id","name"]\n')
    assert requests.post(f"{svc.base}/api/v1/archive", timeout=10).status_code == 200


def test_a_full_temporary_directory(exporter, tmpfs):
    svc = exporter(tmpfs("full", "size=1m"))
    before = footprint(svc)
    # Random text: deflate cannot squeeze an archive page under the limit either.
    rng = random.Random(5)
    rows = "".join('[%d,"%s"]' % (i, "%064x" % rng.getrandbits(256)) for i in range(40000))

    archive = requests.post(f"{svc.base}/api/v1/archive", timeout=10).json()["id"]
    page = requests.post(f"{svc.base}/api/v1/archive/{archive}/page/export", data=COLUMNS + rows,
                         timeout=60)
    assert (page.status_code, page.text) == (500, UNHANDLED)
    # The failed page abandoned the archive.
    download = requests.post(f"{svc.base}/api/v1/archive/{archive}/download", timeout=10)
    assert download.status_code == 400
    assert download.json()["message"] == "archive with provided id not exist or in use"
    export = requests.post(f"{svc.base}/api/v1/export", data=COLUMNS + rows, timeout=60)
    assert (export.status_code, export.text) == (500, UNHANDLED)

    wait_for_log(svc, r'message="rest-service ResponseError: use_case useCase ExportToArchive '
                      r'DoForArchive failed: export_tools ZipArchivesManager DoForArchive cb '
                      r'failed: use_case useCase ExportToArchive exportTo failed: .*'
                      r'No space left on device"')
    wait_for_log(svc, r'message="rest-service ResponseError: use_case useCase Export exportTo '
                      r'failed: .*No space left on device"')
    assert_back_to(svc, before)
