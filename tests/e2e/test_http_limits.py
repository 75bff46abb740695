"""The HTTP front's limits against the running service: idle and slow clients, bodies bound as
JSON, clients that stop reading, the request log's copy of answers, graceful closes, and the exit
status when the server cannot listen. FILE_JSON_TEST_HTTP_LIMITS shortens the limits (a test-only
variable), so that no test waits minutes."""

import json
import re
import resource
import socket
import sys

import pytest
import requests

from conftest import ROOT

sys.path.insert(0, str(ROOT / "tests" / "platform"))
from stub import PlatformStub  # noqa: E402

LIMITS = "FILE_JSON_TEST_HTTP_LIMITS"


def receive_all(sock, timeout=30):
    """Everything until the service closes the connection."""
    sock.settimeout(timeout)
    received = b""
    while chunk := sock.recv(65536):
        received += chunk
    return received


def threads_of(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^Threads:\s+(\d+)", status.read(), re.MULTILINE).group(1))


@pytest.fixture
def descriptors():
    """Raises this process's descriptor limit (the service inherits it) to `wanted`, for the test."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)

    def _raise(wanted):
        if hard != resource.RLIM_INFINITY and hard < wanted:
            pytest.skip(f"{wanted} descriptors wanted, the hard limit is {hard}")
        if soft != resource.RLIM_INFINITY and soft < wanted:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    yield _raise
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_idle_connections_do_not_keep_new_clients_out(service, descriptors):
    # More than the 1024 requests served at once; waiting connections hold no thread.
    wanted = 2000
    descriptors(2 * wanted + 512)
    svc = service()
    idle = []
    try:
        for n in range(wanted):
            sock = socket.create_connection(("127.0.0.1", svc.port), timeout=30)
            idle.append(sock)
            if n % 2:
                continue  # half never send a request, half wait after one
            sock.sendall(b"GET /api/health-check HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = b""
            while b'"success":1}' not in answer:
                chunk = sock.recv(4096)
                assert chunk, answer
                answer += chunk
        late = requests.get(f"{svc.base}/api/health-check", timeout=30)
        assert late.status_code == 200
        assert threads_of(svc.proc.pid) < 100
    finally:
        for sock in idle:
            sock.close()


def test_idle_connections_are_closed(service):
    svc = service(**{LIMITS: "idle=1s"})
    with socket.create_connection(("127.0.0.1", svc.port)) as fresh, \
            socket.create_connection(("127.0.0.1", svc.port)) as used:
        used.sendall(b"GET /api/health-check HTTP/1.1\r\nHost: x\r\n\r\n")
        assert receive_all(fresh) == b""
        assert receive_all(used).startswith(b"HTTP/1.1 200 OK\r\n")


def test_header_that_does_not_arrive_in_time_gets_408(service):
    svc = service(**{LIMITS: "header=1s"})
    with socket.create_connection(("127.0.0.1", svc.port)) as client:
        client.sendall(b"GET /api/health-check HTTP/1.1\r\nHost: x\r\n")
        assert receive_all(client).startswith(b"HTTP/1.1 408 Request Timeout\r\n")
    svc.wait_for_output("no complete request header within 1s")


def test_json_body_over_the_limit_gets_413(service):
    svc = service(**{LIMITS: "json_body=1024"})
    query = json.dumps({"query_fields": [{"name": "file", "value": "x" * 2000}]}).encode()
    declared = requests.post(f"{svc.base}/api/v1/get-columns", data=query, timeout=30)
    chunked = requests.post(f"{svc.base}/api/v1/get-columns", data=iter([query[:600], query[600:]]),
                            timeout=30)
    for answer in (declared, chunked):
        assert answer.status_code == 413, answer.text
        assert answer.headers["Content-Type"] == "application/json; charset=utf-8"
        body = answer.json()
        assert list(body) == ["code", "httpCode", "title", "message", "error", "traceID"]
        assert (body["code"], body["httpCode"], body["title"], body["message"], body["error"]) == (
            "request entity too large", 413, "Request entity too large",
            "request body is larger than 1024 bytes", "http: request body too large")
        assert re.fullmatch(r"[0-9a-f]{32}", body["traceID"])
    svc.wait_for_output("rest-service ResponseError:")

    # A body within the limit is read and decoded as usual: this one is no JSON.
    small = requests.post(f"{svc.base}/api/v1/get-columns", data="{" * 100, timeout=30)
    assert (small.status_code, small.json()["code"]) == (500, "internal server error")


def test_row_streams_are_not_bound_by_the_json_limit(service, tmp_path):
    storage = tmp_path / "exports"
    storage.mkdir()
    svc = service(ZENTAVORIX_PLUGIN_JSON_PATH_TMP_STORAGE=str(storage), **{LIMITS: "json_body=1024"})
    rows = "".join(f'[{n},"{"y" * 20}"]\n' for n in range(500))
    answer = requests.post(f"{svc.base}/api/v1/export",
                           data='[{"name":"id","column_type":"number"},'
                                '{"name":"name","column_type":"string"}]' + rows, timeout=60)
    assert answer.status_code == 200, answer.text
    assert len(json.loads(answer.content)["items"]) == 500


def test_client_that_stops_reading_a_stream_is_cut_off(service, tmp_path):
    documents = tmp_path / "documents"
    documents.mkdir()
    items = ",".join('{"id":%d,"pad":"%s"}' % (i, "x" * 200) for i in range(40000))
    (documents / "big.json").write_text('{"items":[%s]}' % items)
    body = json.dumps({"query_fields": [{"name": "file", "value": "big.json"}],
                       "columns": [{"Name": "id", "Path": "0"}, {"Name": "pad", "Path": "1"}],
                       "limit": 0}).encode()
    with PlatformStub(documents) as stub:
        svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=stub.url, **{LIMITS: "stall=1s"})
        with socket.socket() as client:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.connect(("127.0.0.1", svc.port))
            client.sendall(b"POST /api/v1/load-data HTTP/1.1\r\nHost: x\r\n"
                           b"Content-Length: %d\r\n\r\n" % len(body) + body)
            # Reads nothing: the service gives up on it, and the request ends.
            line = svc.wait_for_output("it took no byte of the answer for 1s")
            assert re.search(r'logLevel=warning message="http: cut off 127\.0\.0\.1:\d+ '
                             r'\(POST /api/v1/load-data\)', line)
            svc.wait_for_output("Path=/api/v1/load-data")


def test_oversized_header_gets_the_whole_431_answer(service):
    svc = service()
    request = b"GET /api/health-check HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * ((1 << 20) + 32768)
    with socket.create_connection(("127.0.0.1", svc.port)) as client:
        client.sendall(request + b"\r\n\r\n")
        assert receive_all(client) == (
            b"HTTP/1.1 431 Request Header Fields Too Large\r\n"
            b"Content-Type: text/plain; charset=utf-8\r\nContent-Length: 35\r\n"
            b"Connection: close\r\n\r\n431 Request Header Fields Too Large")


def scrape(svc):
    answer = requests.get(f"{svc.base}/metrics_v2", timeout=30)
    return answer.status_code, answer.text


def refused_count(exposition, code, reason):
    """The count of requests refused with `code` for `reason` in the exposition."""
    found = re.search(rf'^http_refused_requests_total\{{code="{code}",reason="{reason}",'
                      rf'service="file-json"\}} (\d+)$', exposition, re.MULTILINE)
    assert found, exposition
    return int(found.group(1))


def refusal_lines(svc, peer):
    """The log lines about refusals of the client at `peer`, once the first has come."""
    svc.wait_for_output(f"refused a request from {peer}: ")
    return [line for line in svc.output().splitlines()
            if f'message="http: refused a request from {peer}: ' in line]


def test_oversized_header_is_logged_once_and_counted(service):
    svc = service()
    status, exposition = scrape(svc)
    assert (status, refused_count(exposition, 431, "header too large")) == (200, 0)
    request = b"GET /api/health-check HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (2 << 20)
    with socket.create_connection(("127.0.0.1", svc.port)) as client:
        peer = "%s:%d" % client.getsockname()
        client.sendall(request + b"\r\n\r\n")
        assert receive_all(client).startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n")
    lines = refusal_lines(svc, peer)
    assert len(lines) == 1, lines
    assert (f'logLevel=warning message="http: refused a request from {peer}: 431 header too large: '
            f'more than 1048576 bytes of request header"') in lines[0]
    status, exposition = scrape(svc)
    assert (status, refused_count(exposition, 431, "header too large")) == (200, 1)


def test_request_beyond_the_thread_cap_is_logged_and_counted(service):
    svc = service(**{LIMITS: "connections=1"})
    with socket.create_connection(("127.0.0.1", svc.port)) as busy:
        # Its handler waits for the body on the one request thread; the interim answer says it
        # has started.
        busy.sendall(b"POST /api/v1/get-columns HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                     b"Expect: 100-continue\r\nConnection: close\r\n\r\n")
        busy.settimeout(30)
        assert busy.recv(4096).startswith(b"HTTP/1.1 100 Continue\r\n")
        with socket.create_connection(("127.0.0.1", svc.port)) as refused:
            peer = "%s:%d" % refused.getsockname()
            refused.sendall(b"GET /api/health-check HTTP/1.1\r\nHost: x\r\n\r\n")
            assert receive_all(refused).startswith(b"HTTP/1.1 503 Service Unavailable\r\n")
    # The client gone, its handler's body ends and the thread is free again.
    lines = refusal_lines(svc, peer)
    assert len(lines) == 1, lines
    assert f'logLevel=warning message="http: refused a request from {peer}: 503 all threads busy"' \
        in lines[0]
    # The request thread may still be on its way back when the first scrape comes: that one is
    # refused too, and counted.
    for scrapes_refused in range(100):
        status, exposition = scrape(svc)
        if status != 503:
            break
    assert status == 200
    assert refused_count(exposition, 503, "all threads busy") == 1 + scrapes_refused


def test_logged_response_bodies_are_cut(service):
    svc = service(ZENTAVORIX_PLUGIN_JSON_LOG_WITH_RESPONSE="true")
    answer = requests.get(f"{svc.base}/swagger/swagger-ui.css", timeout=30)
    assert answer.status_code == 200 and len(answer.content) > 65536
    kept = 65536
    while answer.content[kept] & 0xC0 == 0x80:  # the cut falls on the start of a character
        kept -= 1
    line = svc.wait_for_output(f"... ({len(answer.content) - kept} bytes cut)")
    assert "Path=/swagger/swagger-ui.css | ResponseBody=" in line


def test_listen_address_in_use_ends_with_status_one(service):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        svc = service(wait=False, ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=str(port))
        code, out, err = svc.finish(timeout=60)
    assert code == 1, err
    assert re.search(r'logLevel=fatal message="cmd - Run failed: cmd startHttpServer Start failed: '
                     rf'HttpServer Start ListenAndServe failed: listen tcp 127\.0\.0\.1:{port}: '
                     r'bind: Address already in use"', out)
    # The termination ran first, as for a signal.
    assert 'termination hook \\"httpServer\\" (order 2) finished' in out
