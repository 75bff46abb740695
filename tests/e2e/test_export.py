"""The export API through the running service: export documents, archives of pages and their
download, the row stream's errors, and clients that go away in the middle of a stream."""

import io
import json
import os
import random
import socket
import struct
import subprocess
import zipfile

import pytest
import requests

from footprint import assert_back_to, footprint

full_size = pytest.mark.skipif(os.environ.get("FILE_JSON_FULL_SIZE_TESTS") != "1",
                               reason="full sizes run by hand: FILE_JSON_FULL_SIZE_TESTS=1")

COLUMNS = ('[{"name":"id","column_type":"number"},'
           '{"name":"name","column_type":"string"}]')
DOCUMENT = (b'{"columns":["id","name"]\n,"field_types":["number","string"]\n'
            b',"items":[{"id":1,"name":"x"}\n,{"id":2.5,"name":null}\n]}\n')


@pytest.fixture
def svc(service, tmp_path):
    storage = tmp_path / "exports"
    storage.mkdir()
    return service(ZENTAVORIX_PLUGIN_JSON_PATH_TMP_STORAGE=str(storage))


def export(svc, body):
    return requests.post(f"{svc.base}/api/v1/export", data=body, timeout=60)


def create_archive(svc):
    answer = requests.post(f"{svc.base}/api/v1/archive", timeout=10)
    assert answer.status_code == 200
    assert answer.headers["Content-Type"] == "application/json; charset=utf-8"
    assert list(answer.json()) == ["id"]
    return answer.json()["id"]


def add_page(svc, archive, page, body):
    return requests.post(f"{svc.base}/api/v1/archive/{archive}/{page}/export", data=body,
                         timeout=60)


def download(svc, archive):
    return requests.post(f"{svc.base}/api/v1/archive/{archive}/download", timeout=60)


def assert_bad_request(answer, message, error=None):
    assert answer.status_code == 400, answer.text
    body = answer.json()
    assert (body["code"], body["title"], body["message"]) == ("bad request", "Bad request", message)
    if error is not None:
        assert body["error"] == error
    assert len(body["traceID"]) == 32


def pages(answer):
    """The pages of a downloaded zip by name, after checking every CRC."""
    assert answer.status_code == 200, answer.text
    assert answer.headers["Content-Type"] == "application/octet-stream"
    with zipfile.ZipFile(io.BytesIO(answer.content)) as archive:
        assert archive.testzip() is None
        return {name: archive.read(name) for name in archive.namelist()}


def test_export_sends_the_document_in_chunks(svc):
    answer = export(svc, COLUMNS + '\n[1,"x"]\n[2.50,null]\n')
    assert answer.status_code == 200
    assert answer.headers["Content-Type"] == "application/octet-stream"
    assert answer.headers["Cache-Control"] == "no-cache"
    assert answer.headers["Transfer-Encoding"] == "chunked"
    assert "Content-Length" not in answer.headers
    assert answer.content == DOCUMENT
    # No white space is needed between values, and the content type is not looked at.
    packed = requests.post(f"{svc.base}/api/v1/export", data=COLUMNS + '[1,"x"][2.5,null]',
                           headers={"Content-Type": "text/plain"}, timeout=60)
    assert packed.content == DOCUMENT
    only_columns = export(svc, COLUMNS)
    assert only_columns.content == (b'{"columns":["id","name"]\n,"field_types":["number","string"]\n'
                                    b',"items":[]}\n')


def test_values_come_back_in_the_writers_encoding(svc):
    columns = ('[{"NAME":"z","Column_Type":"number"},{"name":"a","column_type":"string"},'
               '{"name":"m","column_type":"json"}]')
    rows = ('[1E21,"<b>&",{"y":1,"x":[1e-7,null],"y":2}]\n'
            '[0.30000000000000004,"\\u2028",778946773737572139008]\n')
    answer = export(svc, (columns + rows).encode() + b'[-0,"caf\xe9",true]')
    assert answer.status_code == 200
    items = answer.content.split(b',"items":[', 1)[1]
    assert items == (
        b'{"a":"\\u003cb\\u003e\\u0026","m":{"x":[1e-7,null],"y":2},"z":1e+21}\n'
        b',{"a":"\\u2028","m":778946773737572100000,"z":0.30000000000000004}\n'
        b',{"a":"caf\\ufffd","m":true,"z":-0}\n]}\n')


def test_lone_surrogate_escapes_read_as_replacement_characters(svc):
    """As the platform's decoder reads them: one U+FFFD per escaped surrogate without its pair, in
    column names, member names and values alike; a pair is still one character."""
    columns = '[{"name":"a\\ud800","column_type":"string"},{"name":"b","column_type":"json"}]'
    rows = '["\\udc00x\\ud83d\\ude00",{"k\\udfff":"\\ud83d"}]["\\ud800\\ud800\\udc00",null]'
    answer = export(svc, columns + rows)
    assert answer.status_code == 200, answer.text
    assert answer.content == (
        '{"columns":["a\ufffd","b"]\n,"field_types":["string","json"]\n'
        ',"items":[{"a\ufffd":"\ufffdx\U0001F600","b":{"k\ufffd":"\ufffd"}}\n'
        ',{"a\ufffd":"\ufffd\U00010000","b":null}\n]}\n').encode()


def test_random_doubles_survive_the_export(svc):
    rng = random.Random(11)
    values = []
    while len(values) < 3000:
        value = struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0]
        if value == value and abs(value) != float("inf"):
            values.append(value)
    rows = "".join("[%r]\n[%.16e]\n" % (v, v) for v in values)
    answer = export(svc, '[{"name":"v","column_type":"number"}]' + rows)
    assert answer.status_code == 200
    # Integers written in plain form stand for doubles too.
    got = [item["v"] for item in json.loads(answer.content, parse_int=float)["items"]]
    assert got == [v for v in values for _ in range(2)]


@pytest.mark.parametrize("body", ["", "  \n", '{"name":"id"}', '[{"name":', "[1]", "columns"])
def test_a_column_list_that_cannot_be_read(svc, body):
    assert_bad_request(export(svc, body), "invalid json format")


def test_row_errors(svc):
    assert_bad_request(export(svc, COLUMNS + '[1,"x"][2,"y",3]'),
                       "num of expected and actual columns mismatch",
                       "got row with 3 columns, but expected 2")
    malformed = export(svc, COLUMNS + '[1,"x"][2,')
    assert malformed.status_code == 500
    assert malformed.json()["code"] == "internal server error"
    assert export(svc, COLUMNS + '[1,"x"]{"a":1}').status_code == 500


def test_archive_pages_then_download(svc):
    archive = create_archive(svc)
    first = add_page(svc, archive, "first", COLUMNS + '[1,"x"][2.50,null]')
    assert (first.status_code, first.text) == (200, "")
    second = add_page(svc, archive, "second", '[{"name":"n","column_type":"text"}]["<"]')
    assert (second.status_code, second.text) == (200, "")
    assert pages(download(svc, archive)) == {
        "first": DOCUMENT,
        "second": b'{"columns":["n"]\n,"field_types":["text"]\n,"items":[{"n":"\\u003c"}\n]}\n',
    }
    assert_bad_request(download(svc, archive), "archive with provided id not exist or in use",
                       "archive not exist or in use")


def test_archive_errors(svc):
    for answer in (add_page(svc, "no-such-archive", "p", COLUMNS), download(svc, "no-such-archive")):
        assert_bad_request(answer, "archive with provided id not exist or in use",
                           "archive not exist or in use")
    archive = create_archive(svc)
    assert_bad_request(add_page(svc, archive, "p", ""), "invalid json format")
    # A page whose rows turn malformed keeps the rows before the fault, and the archive stays.
    assert add_page(svc, archive, "cut", COLUMNS + '[1,"x"][2.5,null][3,').status_code == 500
    assert add_page(svc, archive, "whole", COLUMNS + '[1,"x"][2.5,null]').status_code == 200
    assert pages(download(svc, archive)) == {"cut": DOCUMENT, "whole": DOCUMENT}
    # A row of the wrong length abandons the archive.
    archive = create_archive(svc)
    assert_bad_request(add_page(svc, archive, "p", COLUMNS + '[1,"x"][1]'),
                       "num of expected and actual columns mismatch",
                       "got row with 1 columns, but expected 2")
    assert_bad_request(download(svc, archive), "archive with provided id not exist or in use")


def test_a_page_of_many_deflate_blocks_opens_in_every_reader(svc, tmp_path):
    """A page of some megabytes is deflated in many blocks: unzip, Python's zipfile and bsdtar
    (from the file and from a pipe) must each read back the very document export gives."""
    rng = random.Random(5)
    # Repeating rows and rows of random text, so that blocks both refer back and do not.
    rows = "".join('[%d,"%s"]\n' % (i, "row %d of the page" % (i % 500) if i % 3 else
                                     "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789")
                                             for _ in range(60)))
                   for i in range(60000))
    body = COLUMNS + rows
    document = export(svc, body).content
    assert len(document) > 3 << 20  # a dozen blocks and more
    archive = create_archive(svc)
    assert add_page(svc, archive, "big.json", body).status_code == 200
    assert add_page(svc, archive, "small.json", COLUMNS + '[1,"x"][2.5,null]').status_code == 200
    zipped = download(svc, archive)
    assert pages(zipped) == {"big.json": document, "small.json": DOCUMENT}
    path = tmp_path / "pages.zip"
    path.write_bytes(zipped.content)
    tested = subprocess.run(["unzip", "-t", str(path)], capture_output=True, text=True, check=False)
    assert tested.returncode == 0, tested.stdout + tested.stderr
    assert "No errors detected" in tested.stdout
    read = subprocess.run(["unzip", "-p", str(path), "big.json"], capture_output=True, check=True)
    assert read.stdout == document
    extracted = subprocess.run(["bsdtar", "-xOf", str(path), "big.json"], capture_output=True,
                               check=True)
    assert extracted.stdout == document
    with open(path, "rb") as stream:  # front to back through the data descriptors
        streamed = subprocess.run(["bsdtar", "-xOf", "-", "big.json"], stdin=stream,
                                  capture_output=True, check=True)
    assert streamed.stdout == document


def test_an_archive_without_pages_is_an_empty_zip(svc):
    assert pages(download(svc, create_archive(svc))) == {}


def chunked_request(port, path, expect_continue=False):
    """A request whose body is sent in chunks as the test decides. With `expect_continue` it
    returns once the handler has begun to read the body."""
    client = socket.create_connection(("127.0.0.1", port), timeout=60)
    expect = b"Expect: 100-continue\r\n" if expect_continue else b""
    client.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\n%sTransfer-Encoding: chunked\r\n\r\n"
                   % (path.encode(), expect))
    if expect_continue:
        assert client.recv(100) == b"HTTP/1.1 100 Continue\r\n\r\n"
    return client


def send_chunk(client, data):
    client.sendall(b"%x\r\n%s\r\n" % (len(data), data))


def status_of(client):
    received = b""
    while b"\r\n" not in received:
        chunk = client.recv(65536)
        assert chunk, "no answer"
        received += chunk
    return int(received.split(b" ", 2)[1])


def test_two_requests_for_one_archive_one_is_refused(svc):
    archive = create_archive(svc)
    # The page's body stays open until the download has been answered, so the two overlap. Which
    # of them takes the archive first is up to the scheduler; the other one is refused.
    with chunked_request(svc.port, f"/api/v1/archive/{archive}/page/export", True) as page:
        send_chunk(page, (COLUMNS + '[1,"x"]').encode())
        zipped = download(svc, archive)
        send_chunk(page, b'[2.5,null]')
        send_chunk(page, b"")
        page_status = status_of(page)
    if zipped.status_code == 400:  # the page held the archive
        assert_bad_request(zipped, "archive with provided id not exist or in use")
        assert page_status == 200
        assert pages(download(svc, archive)) == {"page": DOCUMENT}
    else:  # the download came first and took the archive away
        assert pages(zipped) == {}
        assert page_status == 400


def test_clients_that_go_away_mid_stream_leave_nothing_behind(svc):
    before = footprint(svc)
    rows = b"".join(b'[%d,"%s"]\n' % (i, b"x" * 50) for i in range(2000))
    for _ in range(50):
        with chunked_request(svc.port, "/api/v1/export") as client:
            send_chunk(client, COLUMNS.encode() + rows)
    assert_back_to(svc, before, timeout=60)
    assert export(svc, COLUMNS + '[1,"x"][2.5,null]').content == DOCUMENT


def test_finished_exports_leave_no_file_behind(svc, tmp_path):
    storage = tmp_path / "exports"
    for i in range(200):
        assert export(svc, COLUMNS + '[%d,"x"]' % i).status_code == 200
        # Its answer has been read whole: its file went with it.
        assert list(storage.iterdir()) == []
    archive = create_archive(svc)
    assert add_page(svc, archive, "page", COLUMNS + '[1,"x"][2.5,null]').status_code == 200
    assert len(list(storage.iterdir())) == 1  # collecting its pages
    assert pages(download(svc, archive)) == {"page": DOCUMENT}
    assert list(storage.iterdir()) == []
    # An archive abandoned by a failed page lets go of its file at once too.
    archive = create_archive(svc)
    assert add_page(svc, archive, "page", COLUMNS + "[1]").status_code == 400
    assert list(storage.iterdir()) == []


def test_open_archives_are_bounded(svc):
    before = footprint(svc)
    ids = [create_archive(svc) for _ in range(1024)]
    for _ in range(3):
        refused = requests.post(f"{svc.base}/api/v1/archive", timeout=10)
        assert refused.status_code == 503
        assert refused.headers["Retry-After"] == "30"
        assert refused.json()["message"] == ("1024 archives are open, the most there may be: "
                                             "download one, or try again later")
    # The rest of the service goes on meanwhile.
    assert requests.get(f"{svc.base}/api/health-check", timeout=10).status_code == 200
    assert export(svc, COLUMNS + '[1,"x"][2.5,null]').content == DOCUMENT
    for archive in ids:
        assert pages(download(svc, archive)) == {}
    assert create_archive(svc)
    assert_back_to(svc, before, timeout=60)


def test_a_row_too_large_is_refused_for_its_size(svc):
    # One value of 100 MB: the stream is cut off at the limit, not held whole.
    body = COLUMNS.encode() + b'[1,"' + b"x" * (100 << 20) + b'"]'
    answer = requests.post(f"{svc.base}/api/v1/export", data=body, timeout=120)
    assert answer.status_code == 413
    assert (answer.json()["code"], answer.json()["message"]) == (
        "payload too large", "a row of the stream takes more than 67108864 bytes")
    assert export(svc, COLUMNS + '[1,"x"][2.5,null]').content == DOCUMENT


@full_size
def test_full_size_archives_in_a_loop_and_exports_in_a_loop(svc, tmp_path):
    before = footprint(svc)
    created, refused = [], 0
    for _ in range(20000):
        answer = requests.post(f"{svc.base}/api/v1/archive", timeout=10)
        if answer.status_code == 200:
            created.append(answer.json()["id"])
        else:
            assert answer.status_code == 503
            refused += 1
        if len(created) + refused in (5000, 15000):  # the rest of the service goes on meanwhile
            assert requests.get(f"{svc.base}/api/health-check", timeout=10).status_code == 200
            assert export(svc, COLUMNS + '[1,"x"][2.5,null]').content == DOCUMENT
    assert (len(created), refused) == (1024, 20000 - 1024)
    for archive in created:
        assert pages(download(svc, archive)) == {}
    assert_back_to(svc, before, timeout=60)
    for i in range(1000):
        assert export(svc, COLUMNS + '[%d,"x"]' % i).status_code == 200
    assert list((tmp_path / "exports").iterdir()) == []


def rss(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmRSS:"))


@full_size
def test_full_size_a_row_too_large_leaves_no_memory_behind(svc):
    assert export(svc, COLUMNS + '[1,"x"]').status_code == 200
    before = rss(svc.proc.pid)
    body = COLUMNS.encode() + b'[1,"' + b"x" * (100 << 20) + b'"]'
    for _ in range(3):
        assert requests.post(f"{svc.base}/api/v1/export", data=body, timeout=120).status_code == 413
    assert rss(svc.proc.pid) - before < 32 << 20, rss(svc.proc.pid) - before
