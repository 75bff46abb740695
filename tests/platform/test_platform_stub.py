"""Self-tests of the platform stand-in, driven over HTTP the way file-json and the tests use it."""

import base64
import http.client
import io
import json
import secrets
import socket
import threading
import time
import urllib.error
import urllib.parse
import zipfile

import pytest
import requests

from stub import PlatformStub

IDENTITY = {"Module-Name": "file-json", "Authentication": ""}
REGISTRATION = {"front_url": "", "back_url": "http://127.0.0.1:6059", "version": "2.7.1",
                "name": "file-json", "display_name": "File-json", "type": "plugin_file"}
ENTRY_KEYS = ["id", "front_url", "back_url", "version", "name", "display_name", "type", "status",
              "role_model", "create_date", "update_date"]
META_KEYS = ["relative_path", "name", "original_name", "bucket_name", "is_directory",
             "create_date", "is_temporary", "time_to_live_nanoseconds"]
DOC = b'{"items": [{"a": 1}, {"a": "\xc3\xa9"}]}'
BIG = bytes(range(256)) * (3 * 4096 + 7)  # every byte value, a little over 3 MiB


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    top = tmp_path_factory.mktemp("platform")
    (top / "secret").write_bytes(b"not to be served")
    root = top / "documents"
    (root / "sub").mkdir(parents=True)
    (root / "doc.json").write_bytes(DOC)
    (root / "big.bin").write_bytes(BIG)
    (root / "sub" / "a b.json").write_bytes(b"[]")
    (root / "inner-link").symlink_to(root / "doc.json")
    (root / "escape").symlink_to(top / "secret")
    return root


@pytest.fixture(scope="module")
def running(documents):
    with PlatformStub(documents) as platform:
        yield platform


@pytest.fixture
def platform(running):
    running.reset()
    return running


def raw_request(platform, method, path, body=None, headers=None):
    """A request whose path goes out exactly as written (no dot-segment clean-up)."""
    conn = http.client.HTTPConnection("127.0.0.1", platform.port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


def register(platform, **changes):
    answer = requests.post(platform.url + "/api/module/v1/discovery",
                           json={**REGISTRATION, **changes})
    assert answer.status_code == 200, answer.text
    return answer.json()["uuid"]


def get_document(platform, file_id, headers=IDENTITY, zip_flag="false"):
    return requests.get(f"{platform.url}/api/module/v1/storage/{file_id}?zip={zip_flag}",
                        headers=headers)


def form(boundary, filename, content, fields=()):
    """A multipart/form-data body laid out as our client writes it."""
    escaped = filename.replace("\\", "\\\\").replace('"', '\\"')
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{escaped}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    body += content
    for name, value in fields:
        body += (f'\r\n--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                 f"{value}").encode()
    return body + f"\r\n--{boundary}--\r\n".encode()


def pieces(data, sizes=(1, 2, 3, 5, 8, 13, 65536)):
    """Cuts data so that delimiters and headers straddle the reads of the stand-in."""
    offset = 0
    while offset < len(data):
        for size in sizes:
            yield data[offset:offset + size]
            offset += size


def new_files(documents, before):
    return {path for path in documents.iterdir()} - before


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.01)
    return result


# Discovery


def test_registration_heartbeat_forget_and_deregistration(platform):
    first = register(platform)
    assert 1 << 63 <= first < 1 << 64  # beyond signed 64-bit and beyond exact doubles
    entry = requests.get(platform.url + "/api/v1/discovery/file-json").json()
    assert list(entry) == ENTRY_KEYS
    assert entry["id"] == first and entry["back_url"] == REGISTRATION["back_url"]
    assert entry["status"] is True
    heartbeat = platform.url + "/api/module/v1/discovery/file-json"
    assert requests.put(heartbeat).status_code == 200

    assert platform.forget("file-json") is True
    assert requests.put(heartbeat).status_code == 404
    assert requests.get(platform.url + "/api/v1/discovery/file-json").status_code == 404

    second = register(platform)
    assert second != first
    assert requests.put(heartbeat).status_code == 200
    assert requests.delete(f"{platform.url}/api/module/v1/discovery/{first}").status_code == 404
    assert requests.delete(f"{platform.url}/api/module/v1/discovery/{second}").status_code == 200
    assert requests.put(heartbeat).status_code == 404


@pytest.mark.parametrize("content_type, body, status", [
    ("text/plain", json.dumps(REGISTRATION), 415),
    ("application/json", "{", 400),
    ("application/json", "[]", 400),
    ("application/json", json.dumps({"back_url": "http://x"}), 400),
    ("application/json", json.dumps({**REGISTRATION, "name": 7}), 400),
    ("application/json", json.dumps({**REGISTRATION, "role_model": []}), 400),
])
def test_registration_refusals(platform, content_type, body, status):
    answer = requests.post(platform.url + "/api/module/v1/discovery", data=body,
                           headers={"Content-Type": content_type})
    assert answer.status_code == status
    assert requests.get(platform.url + "/api/v1/discovery").json()["total"] == 1


@pytest.mark.parametrize("registration_id, status", [
    ("abc", 400), (str(1 << 64), 400), ("12", 404)])
def test_deregistration_of_unknown_ids(platform, registration_id, status):
    answer = requests.delete(f"{platform.url}/api/module/v1/discovery/{registration_id}")
    assert answer.status_code == status


def test_storage_is_registered_at_this_server(platform):
    entry = requests.get(platform.url + "/api/v1/discovery/file-storage").json()
    assert entry["back_url"] == platform.url
    assert get_document(platform, "doc.json").content == DOC


def test_storage_module_url_option(documents):
    with PlatformStub(documents, module_url="http://10.1.2.3:7000") as other:
        entry = requests.get(other.url + "/api/v1/discovery/file-storage").json()
    assert entry["back_url"] == "http://10.1.2.3:7000"


@pytest.mark.parametrize("query, names, total", [
    ("type=plugin_file&type=plugin_db&has_front_url=false&order_by=name&order_direction=desc",
     ["c", "a"], 2),
    ("type=plugin_file&order_by=name&offset=1&limit=1", ["b"], 2),
    ("has_front_url=true", ["b"], 1),
    ("order_by=name&limit=2", ["a", "b"], 4),
])
def test_list_filters_orders_and_pages(platform, query, names, total):
    register(platform, name="a", type="plugin_file")
    register(platform, name="b", type="plugin_file", front_url="http://ui")
    register(platform, name="c", type="plugin_db")
    answer = requests.get(f"{platform.url}/api/v1/discovery?{query}").json()
    assert [row["name"] for row in answer["rows"]] == names
    assert answer["total"] == total


@pytest.mark.parametrize("query", ["order_by=nope", "order_direction=up", "limit=-1",
                                   "has_front_url=yes"])
def test_list_refusals(platform, query):
    assert requests.get(f"{platform.url}/api/v1/discovery?{query}").status_code == 400


def test_metrics(platform):
    register(platform)
    requests.put(platform.url + "/api/module/v1/discovery/file-json")
    answer = requests.get(platform.url + "/metrics")
    assert answer.headers["Content-Type"].startswith("text/plain; version=0.0.4")
    assert "discovery_registered_modules 2\n" in answer.text
    assert "discovery_heartbeats 1\n" in answer.text


# Storage: downloads


@pytest.mark.parametrize("file_id, content", [
    ("big.bin", BIG), ("doc.json", DOC), ("sub/a%20b.json", b"[]"), ("inner-link", DOC)])
def test_download_sends_exact_bytes(platform, file_id, content):
    answer = get_document(platform, file_id)
    assert answer.status_code == 200
    assert answer.headers["Content-Length"] == str(len(content))
    assert answer.headers["Content-Type"] == "application/octet-stream"
    assert answer.content == content


def test_download_packed_in_zip(platform):
    answer = get_document(platform, "doc.json", zip_flag="true")
    assert answer.headers["Content-Type"] == "application/zip"
    assert int(answer.headers["Content-Length"]) == len(answer.content)
    with zipfile.ZipFile(io.BytesIO(answer.content)) as archive:
        assert archive.namelist() == ["doc.json"]
        assert archive.read("doc.json") == DOC


USER = base64.b64encode(b'{"id":7,"username":"abc","shared":false}').decode()


@pytest.mark.parametrize("query, headers, status", [
    ("zip=false", {"Module-Name": "file-json", "Authentication": USER}, 200),
    ("", IDENTITY, 400),
    ("zip=maybe", IDENTITY, 400),
    ("zip=false", {"Authentication": ""}, 400),
    ("zip=false", {"Module-Name": "file-json"}, 400),
    ("zip=false", {"Module-Name": "file-json", "Authentication": "not base64!"}, 401),
])
def test_download_checks_query_and_headers(platform, query, headers, status):
    answer = requests.get(f"{platform.url}/api/module/v1/storage/doc.json?{query}",
                          headers=headers)
    assert answer.status_code == status


@pytest.mark.parametrize("file_id", [
    "../secret", "..%2Fsecret", "%2E%2E/secret", "sub/../../secret", "sub%2F..%2F..%2Fsecret",
    "{absolute}", "{absolute_encoded}", "escape", "", "sub", "missing.json"])
def test_ids_outside_the_documents_or_not_files_are_not_found(platform, documents, file_id):
    secret = str(documents.parent / "secret")
    file_id = file_id.format(absolute=secret, absolute_encoded=urllib.parse.quote(secret, ""))
    status, body = raw_request(platform, "GET", f"/api/module/v1/storage/{file_id}?zip=false",
                               headers=IDENTITY)
    assert status == 404
    assert b"not to be served" not in body


def test_connection_stays_open_across_answers(platform):
    conn = http.client.HTTPConnection("127.0.0.1", platform.port, timeout=10)
    try:
        # Answered 404 before its body is read: the body must still be consumed.
        conn.request("POST", "/api/module/v1/storage/make-temporary/missing",
                     body=b'{"TimeToLiveNanoseconds": 1}', headers=IDENTITY)
        first = conn.getresponse()
        first.read()
        assert first.status == 404
        sock = conn.sock
        conn.request("GET", "/api/module/v1/storage/doc.json?zip=false", headers=IDENTITY)
        answer = conn.getresponse()
        assert (answer.status, answer.read()) == (200, DOC)
        assert conn.sock is sock
    finally:
        conn.close()


# Storage: uploads


def test_temporary_upload_streamed_in_chunks_round_trips(platform):
    boundary = secrets.token_hex(30)
    content = BIG + b"\r\n--" + boundary[:-1].encode() + b"\r\n--" + BIG[:1000]  # near-delimiters
    name = 'we"ird\\name.json'
    body = form(boundary, name, content, [("time_to_live_nanoseconds", "60000000000")])
    answer = requests.put(platform.url + "/api/module/v1/storage", data=pieces(body),
                          headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert answer.status_code == 200, answer.text
    meta = answer.json()
    assert list(meta) == META_KEYS
    assert meta["original_name"] == name
    assert meta["relative_path"] == meta["name"]
    assert (meta["is_temporary"], meta["time_to_live_nanoseconds"]) == (True, 60000000000)
    assert meta["is_directory"] is False
    assert get_document(platform, meta["name"]).content == content
    info = requests.get(f"{platform.url}/api/module/v1/storage-meta/{meta['name']}",
                        headers=IDENTITY).json()
    assert info == meta
    entry = platform.requests(method="PUT", path="/api/module/v1/storage")[0]
    assert entry["headers"]["Transfer-Encoding"] == "chunked"
    assert entry["body_size"] == len(body)


def test_persistent_upload_with_length_and_expect_continue(platform):
    boundary = secrets.token_hex(30)
    body = form(boundary, "doc.json", DOC)
    status, answer = raw_request(platform, "PUT", "/api/module/v1/persistent-storage", body, {
        **IDENTITY, "Expect": "100-continue",
        "Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert status == 200, answer
    meta = json.loads(answer)
    assert (meta["original_name"], meta["is_temporary"], meta["time_to_live_nanoseconds"]) == (
        "doc.json", False, 0)
    assert get_document(platform, meta["name"]).content == DOC


@pytest.mark.parametrize("finish", [True, False], ids=["finished", "abandoned"])
def test_upload_is_written_while_it_arrives(platform, documents, finish):
    boundary = secrets.token_hex(30)
    body = form(boundary, "big.bin", BIG * 2, [("time_to_live_nanoseconds", "1")])
    before = set(documents.iterdir())
    with socket.create_connection(("127.0.0.1", platform.port), timeout=10) as conn:
        conn.sendall(b"PUT /api/module/v1/storage HTTP/1.1\r\nHost: stub\r\n"
                     b"Transfer-Encoding: chunked\r\n"
                     + f"Content-Type: multipart/form-data; boundary={boundary}\r\n\r\n".encode())
        half = len(body) // 2
        conn.sendall(b"%x\r\n%s\r\n" % (half, body[:half]))
        # Half the body is in: the stand-in must have written part of it to disk already.
        (stored,) = wait_until(lambda: new_files(documents, before))
        wait_until(lambda: stored.stat().st_size >= 1 << 20)
        if finish:
            conn.sendall(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body) - half, body[half:]))
            assert conn.makefile("rb").readline().startswith(b"HTTP/1.1 200 ")
    if finish:
        assert stored.read_bytes() == BIG * 2
    else:
        wait_until(lambda: not stored.exists())


MULTIPART = "multipart/form-data; boundary=b"
ONE_NANOSECOND = [("time_to_live_nanoseconds", "1")]


@pytest.mark.parametrize("path, content_type, body", [
    ("storage", "application/octet-stream", form("b", "x", b"data", ONE_NANOSECOND)),
    ("storage", "multipart/form-data", form("b", "x", b"data", ONE_NANOSECOND)),
    ("storage", MULTIPART, b'--b\r\nContent-Disposition: form-data; '
     b'name="time_to_live_nanoseconds"\r\n\r\n1\r\n--b--\r\n'),
    ("storage", MULTIPART, form("b", "x", b"data", ONE_NANOSECOND)[:-8]),
    ("storage", MULTIPART, form("b", "x", b"data")),
    ("storage", MULTIPART, form("b", "x", b"data", [("time_to_live_nanoseconds", "-1")])),
    ("persistent-storage", MULTIPART, form("b", "x", b"data")[:-8]),
], ids=["not-multipart", "no-boundary", "no-file-part", "truncated", "no-lifetime",
        "bad-lifetime", "persistent-truncated"])
def test_upload_refusals_leave_no_file(platform, documents, path, content_type, body):
    before = set(documents.iterdir())
    answer = requests.put(f"{platform.url}/api/module/v1/{path}", data=body,
                          headers={**IDENTITY, "Content-Type": content_type})
    assert answer.status_code == 400
    assert not new_files(documents, before)


# Storage: the other operations


def upload(platform, content, name="doc.json"):
    boundary = secrets.token_hex(30)
    answer = requests.put(platform.url + "/api/module/v1/persistent-storage",
                          data=form(boundary, name, content),
                          headers={**IDENTITY,
                                   "Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert answer.status_code == 200, answer.text
    return answer.json()["name"]


def post(platform, operation, body=None, content_type="application/json; charset=utf-8"):
    return requests.post(f"{platform.url}/api/module/v1/storage/{operation}", data=body,
                         headers={**IDENTITY, "Content-Type": content_type})


def test_file_life_through_the_operations(platform):
    file_id = upload(platform, DOC)
    lifetime = json.dumps({"TimeToLiveNanoseconds": 60_000_000_000}, separators=(",", ":"))
    meta = post(platform, f"make-temporary/{file_id}", lifetime).json()
    assert (meta["is_temporary"], meta["time_to_live_nanoseconds"]) == (True, 60_000_000_000)
    meta = post(platform, f"make-permanent/{file_id}").json()
    assert (meta["is_temporary"], meta["time_to_live_nanoseconds"]) == (False, 0)
    meta = post(platform, f"save-to-bucket/{file_id}").json()
    assert meta["bucket_name"] == "default"

    move = {"relative_static_path": "reports/2024", "bucket_name": "default", "file_name": file_id}
    meta = post(platform, "move-to-static/reports/2024", json.dumps(move),
                "text/plain; charset=utf-8").json()
    assert meta["relative_path"] == f"reports/2024/{file_id}"
    assert meta["original_name"] == "doc.json"
    static = requests.get(f"{platform.url}/api/module/v1/static/{meta['relative_path']}?zip=false",
                          headers=IDENTITY)
    assert static.content == DOC
    assert get_document(platform, file_id).status_code == 404

    other = upload(platform, b"{}")
    assert requests.delete(f"{platform.url}/api/module/v1/storage/{other}",
                           headers=IDENTITY).status_code == 200
    assert get_document(platform, other).status_code == 404
    assert requests.delete(f"{platform.url}/api/module/v1/storage/{other}",
                           headers=IDENTITY).status_code == 404


@pytest.mark.parametrize("content_type, body, status", [
    ("text/plain; charset=utf-8", '{"TimeToLiveNanoseconds":1}', 415),
    ("application/json; charset=utf-8", '{"time_to_live_nanoseconds":1}', 400),
    ("application/json; charset=utf-8", '{"TimeToLiveNanoseconds":0}', 400),
    ("application/json; charset=utf-8", '{"TimeToLiveNanoseconds":true}', 400),
])
def test_make_temporary_refusals(platform, content_type, body, status):
    assert post(platform, "make-temporary/doc.json", body, content_type).status_code == status


def test_unpack(platform, documents):
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w") as archive:
        archive.writestr("a.json", "[1]")
        archive.writestr("dir/b.json", "[2]")
    file_id = upload(platform, packed.getvalue(), "pair.zip")
    meta = post(platform, f"unpack/{file_id}").json()
    assert (meta["is_directory"], meta["original_name"]) == (True, file_id)
    assert get_document(platform, f"{meta['relative_path']}/dir/b.json").content == b"[2]"
    assert post(platform, "unpack/doc.json").status_code == 400


@pytest.mark.parametrize("method, path", [
    ("GET", "storage/doc.json?zip=false"), ("DELETE", "storage/doc.json"),
    ("GET", "storage-meta/doc.json"), ("GET", "static/x?zip=false"),
    ("POST", "storage/make-permanent/doc.json"), ("POST", "storage/make-temporary/doc.json"),
    ("POST", "storage/move-to-static/x"), ("POST", "storage/save-to-bucket/doc.json"),
    ("POST", "storage/unpack/doc.json"), ("PUT", "persistent-storage"),
])
def test_module_operations_need_module_headers(platform, method, path):
    answer = requests.request(method, f"{platform.url}/api/module/v1/{path}")
    assert answer.status_code == 400
    assert "Module-Name" in answer.json()["error"]


def test_health_check_needs_no_headers(platform):
    assert requests.get(platform.url + "/api/health-check").status_code == 200


# Faults


def test_one_shot_status_fault(platform):
    fault = platform.add_fault(path="/api/module/v1/storage/*", status=500, body="boom", times=2)
    for _ in range(2):
        answer = get_document(platform, "doc.json")
        assert (answer.status_code, answer.text) == (500, "boom")
    assert get_document(platform, "doc.json").content == DOC
    assert [e["fault"] for e in platform.requests()] == [fault["id"], fault["id"], None]
    assert platform.faults() == []


def test_service_fault_stays_until_removed(platform):
    register(platform)
    fault = platform.add_fault(service="discovery", method="PUT", status=503)
    platform.add_fault(path="/_stub/*", status=500)  # control requests are never touched
    heartbeat = platform.url + "/api/module/v1/discovery/file-json"
    assert [requests.put(heartbeat).status_code for _ in range(3)] == [503, 503, 503]
    assert requests.get(platform.url + "/api/v1/discovery/file-json").status_code == 200
    assert get_document(platform, "doc.json").status_code == 200
    assert platform.faults()[0]["hits"] == 3
    platform.remove_fault(fault["id"])
    assert requests.put(heartbeat).status_code == 200


def test_delayed_answer_is_held_until_released(platform):
    platform.add_fault(path="/api/v1/discovery/file-storage", delay=60)
    answers = []
    caller = threading.Thread(target=lambda: answers.append(
        requests.get(platform.url + "/api/v1/discovery/file-storage", timeout=30)))
    caller.start()
    (entry,) = platform.wait_for(path="/api/v1/discovery/file-storage")
    assert entry["status"] is None and not answers  # received, not answered
    platform.reset()
    caller.join(10)
    assert answers[0].status_code == 200


def test_trickled_body_arrives_whole(platform):
    platform.add_fault(path="/api/module/v1/storage/doc.json", trickle={"bytes": 5, "interval": 60})
    conn = http.client.HTTPConnection("127.0.0.1", platform.port, timeout=10)
    try:
        conn.request("GET", "/api/module/v1/storage/doc.json?zip=false", headers=IDENTITY)
        answer = conn.getresponse()
        assert answer.getheader("Content-Length") == str(len(DOC))
        assert answer.read(5) == DOC[:5]
        assert platform.requests()[0]["status"] is None  # the rest waits for its turn
        platform.reset()
        assert answer.read() == DOC[5:]
    finally:
        conn.close()


def test_drop_before_answer_never_reaches_the_service(platform):
    fault = platform.add_fault(path="/api/module/v1/discovery", drop_before_answer=True, times=1)
    with pytest.raises(requests.ConnectionError):
        requests.post(platform.url + "/api/module/v1/discovery", json=REGISTRATION)
    (entry,) = platform.requests()
    assert (entry["fault"], entry["status"]) == (fault["id"], None)
    assert entry["body_size"] == len(json.dumps(REGISTRATION))
    assert requests.get(platform.url + "/api/v1/discovery/file-json").status_code == 404


@pytest.mark.parametrize("cut", [0, 1000])
def test_drop_mid_body(platform, cut):
    platform.add_fault(path="/api/module/v1/storage/big.bin", drop_after_bytes=cut)
    conn = http.client.HTTPConnection("127.0.0.1", platform.port, timeout=10)
    try:
        conn.request("GET", "/api/module/v1/storage/big.bin?zip=false", headers=IDENTITY)
        answer = conn.getresponse()
        assert (answer.status, answer.getheader("Content-Length")) == (200, str(len(BIG)))
        with pytest.raises(http.client.IncompleteRead) as cut_short:
            answer.read()
        assert cut_short.value.partial == BIG[:cut]
    finally:
        conn.close()


SIXTEEN_TIB = 16 << 40


@pytest.mark.parametrize("ending", ["reset", "client closes"])
def test_length_announced_beyond_the_body_holds_the_connection(platform, ending):
    platform.add_fault(path="/api/module/v1/storage/doc.json", announce_length=SIXTEEN_TIB)
    with socket.create_connection(("127.0.0.1", platform.port), timeout=10) as conn:
        conn.sendall(b"GET /api/module/v1/storage/doc.json?zip=false HTTP/1.1\r\nHost: stub\r\n"
                     b"Module-Name: file-json\r\nAuthentication:\r\n\r\n")
        answer = conn.makefile("rb")
        head = answer.readline()
        while (line := answer.readline()) != b"\r\n":
            head += line
        assert head.startswith(b"HTTP/1.1 200 ")
        assert f"\r\nContent-Length: {SIXTEEN_TIB}\r\n".encode() in head
        assert answer.read(len(DOC)) == DOC
        wait_until(lambda: platform.requests()[0]["status"] == 200)
        conn.settimeout(0.3)
        with pytest.raises(TimeoutError):  # neither more bytes nor the end of the stream
            conn.recv(1)
        conn.settimeout(10)
        if ending == "reset":
            platform.reset()
        else:
            conn.shutdown(socket.SHUT_WR)
        assert conn.recv(1) == b""  # the stand-in closed its side


@pytest.mark.parametrize("length", [0, 10])
def test_length_announced_within_the_body_sends_that_much(platform, length):
    platform.add_fault(path="/api/module/v1/storage/big.bin", announce_length=length, times=1)
    conn = http.client.HTTPConnection("127.0.0.1", platform.port, timeout=10)
    try:
        conn.request("GET", "/api/module/v1/storage/big.bin?zip=false", headers=IDENTITY)
        answer = conn.getresponse()
        assert answer.getheader("Content-Length") == str(length)
        assert answer.read() == BIG[:length]
        # Nothing beyond the announced bytes went out: the next answer on the connection is clean.
        conn.request("GET", "/api/module/v1/storage/doc.json?zip=false", headers=IDENTITY)
        assert conn.getresponse().read() == DOC
    finally:
        conn.close()


@pytest.mark.parametrize("fault", [
    {"status": 99}, {"status": True}, {"nope": 1, "status": 500}, {"times": 0, "status": 500},
    {"service": "billing", "status": 500}, {"delay": -1},
    {"trickle": {"bytes": 0, "interval": 1}}, {"drop_before_answer": 1}, {"path": "/x"},
    {"announce_length": -1}, {"announce_length": 1.5},
])
def test_fault_refusals(platform, fault):
    with pytest.raises(urllib.error.HTTPError) as refused:
        platform.add_fault(**fault)
    assert refused.value.code == 400


# Journal


def test_journal_records_requests_and_filters_them(platform):
    register(platform)
    get_document(platform, "sub/a%20b.json")
    registration, download = platform.requests()
    assert registration["body_size"] == len(json.dumps(REGISTRATION))
    assert registration["headers"]["Content-Type"] == "application/json"
    assert (registration["service"], registration["status"]) == ("discovery", 200)
    assert download["path"] == "/api/module/v1/storage/sub/a%20b.json"
    assert (download["query"], download["raw_query"]) == ({"zip": ["false"]}, "zip=false")
    assert download["headers"]["Module-Name"] == "file-json"
    assert download["headers"]["Authentication"] == ""
    assert (download["method"], download["service"], download["body_size"]) == ("GET", "storage", 0)

    def seqs(**filters):
        return [entry["seq"] for entry in platform.requests(**filters)]

    assert seqs(method="POST") == [registration["seq"]]
    assert seqs(service="storage") == [download["seq"]]
    assert seqs(path="/api/module/v1/*") == [registration["seq"], download["seq"]]
    assert seqs(since=registration["seq"]) == [download["seq"]]
    platform.clear_requests()
    assert platform.requests() == []
    assert platform.last_seq() == download["seq"]


def test_wait_for_sees_later_requests_and_times_out(platform):
    register(platform)
    since = platform.last_seq()
    heartbeat = platform.url + "/api/module/v1/discovery/file-json"
    sender = threading.Thread(target=lambda: [requests.put(heartbeat) for _ in range(2)])
    sender.start()
    beats = platform.wait_for(count=2, method="PUT", since=since)
    sender.join()
    assert [entry["path"] for entry in beats] == ["/api/module/v1/discovery/file-json"] * 2
    with pytest.raises(TimeoutError):
        platform.wait_for(timeout=0.2, method="DELETE")
