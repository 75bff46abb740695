"""Documents larger than the memory documents may take (FILE_JSON_MEMORY_LIMIT): held in an
unnamed file in the temporary directory and read through a mapping, they load, and answer
get-columns and check-connection, exactly as documents in memory do, while the service's own
memory holds none of them; one that fits on no disk either is refused before it is downloaded.

The full-size test (a document larger than the machine's memory) runs by hand on a release
build; see the README:

    FILE_JSON_FULL_SIZE_TESTS=1 FILE_JSON_BIN=$PWD/build/release/file-json \\
      /usr/bin/python3 -m pytest -q tests/e2e/test_documents_in_files.py -k full_size -s
"""

import hashlib
import json
import os
import re
import shutil
import sys
import time

import pytest
import requests

from conftest import ROOT
from footprint import Peak, rss
from test_load_data import line, load, put
from test_resources import metric

sys.path.insert(0, str(ROOT / "tests" / "platform"))
from stub import PlatformStub  # noqa: E402

full_size = pytest.mark.skipif(os.environ.get("FILE_JSON_FULL_SIZE_TESTS") != "1",
                               reason="full sizes run by hand: FILE_JSON_FULL_SIZE_TESTS=1")

COLUMNS = [{"Name": "id", "Path": "0"}, {"Name": "name", "Path": "1"}, {"Name": "v", "Path": "2"}]


@pytest.fixture
def platform(documents):
    with PlatformStub(documents) as stub:
        yield stub


@pytest.fixture
def start(service, platform, tmp_path):
    """Starts the service against the stand-in with a small memory limit for documents and a
    temporary directory of its own; returns the service and that directory."""
    def _start(limit="4M", directory=None):
        if directory is None:
            directory = tmp_path / "temporary"
            directory.mkdir()
        svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                      ZENTAVORIX_PLUGIN_JSON_PATH_TMP_STORAGE=str(directory),
                      FILE_JSON_MEMORY_LIMIT=limit)
        return svc, directory
    return _start


def item(i):
    return {"id": i, "name": f"item \u00e9 <{i}>", "v": [i, {"b": None, "a": i / 8}]}


def document(count):
    return {"columns": ["id", "name", "v"], "field_types": ["int", "text", "json"],
            "items": [item(i) for i in range(count)]}


def rows(count):
    return [{"0": i, "1": f"item \u00e9 <{i}>", "2": [i, {"a": i / 8, "b": None}]}
            for i in range(count)]


def test_a_document_the_memory_can_never_hold_loads_from_a_file(start, documents):
    svc, directory = start(limit="4M")
    count = 120000  # about 10 MB, more than twice the limit
    put(documents, "large.json", document(count))
    assert (documents / "large.json").stat().st_size > 8 << 20
    # The document stays out of the memory for documents while it is held in its file.
    with Peak(lambda: metric(svc, "document_memory_in_use_bytes")) as memory:
        answer = load(svc, "large.json", COLUMNS, 50000)
    lines = answer.content.decode().splitlines()
    expected = rows(count)
    assert [json.loads(text) for text in lines] == [
        json.loads(line(expected[k:k + 50000], k + 50000 >= count)) for k in range(0, count, 50000)]
    assert memory.peak == 0
    assert list(directory.iterdir()) == []  # the file has no name

    query = {"query_fields": [{"name": "file", "value": "large.json"}]}
    columns = requests.post(f"{svc.base}/api/v1/get-columns", json=query, timeout=60)
    assert columns.status_code == 200, columns.text
    assert [c["Name"] for c in columns.json()["columns"]] == ["id", "name", "v"]
    checked = requests.post(f"{svc.base}/api/module/v1/check-connection", timeout=60,
                            json={"connect_fields": [{"name": "file", "value": "large.json"}]})
    assert (checked.status_code, checked.text) == (200, "")
    assert metric(svc, "documents_held_in_files_total") == 3
    assert metric(svc, "document_files_open") == 0
    assert metric(svc, "document_files_disk_bytes") == 0
    assert metric(svc, "document_memory_in_use_bytes") == 0
    assert list(directory.iterdir()) == []


def test_faults_in_a_document_in_a_file_are_found_before_any_row(start, documents):
    svc, _ = start(limit="1M")
    text = json.dumps(document(30000))
    broken = text[:-200] + "tru" + text[-197:]  # a fault near the end, after many windows
    put(documents, "broken.json", broken.encode())
    answer = load(svc, "broken.json", COLUMNS, 10)
    assert answer.text.count("\n") == 1
    assert json.loads(answer.text)["data"] is None
    assert "at byte" in json.loads(answer.text)["error"]
    # Bytes the platform reads as U+FFFD: the repaired copy goes into a file too.
    latin = text.encode().replace(b"item \\u00e9 <0>", b"item caf\xe9 <0>")
    assert latin != text.encode()
    put(documents, "latin.json", latin)
    repaired = load(svc, "latin.json", [{"Name": "name", "Path": "0"}], 0)
    first = json.loads(repaired.content)["data"][0]["0"]
    assert first == "item caf\ufffd <0>"
    assert metric(svc, "document_files_open") == 0


def test_a_document_that_fits_nowhere_is_refused_before_it_is_downloaded(start, tmpfs, platform,
                                                                        documents):
    svc, directory = start(limit="1M", directory=tmpfs("small", "size=512k"))
    put(documents, "large.json", document(20000))
    started = time.monotonic()
    answer = load(svc, "large.json", COLUMNS, 10)
    assert time.monotonic() - started < 10
    error = json.loads(answer.text)["error"]
    assert re.fullmatch(
        r"\[payload too large\] - Payload too large: the document fits neither in the memory "
        r"documents may take nor on the disk of its temporary files, error: a document of \d+ "
        r"bytes fits neither in the memory documents may take nor in " + re.escape(str(directory))
        + r": \d+ bytes free", error), error
    columns = requests.post(f"{svc.base}/api/v1/get-columns", timeout=10,
                            json={"query_fields": [{"name": "file", "value": "large.json"}]})
    assert columns.status_code == 413
    assert metric(svc, "documents_refused_too_large_total") == 2
    assert list(directory.iterdir()) == []
    # Nothing of it stays: a document that fits still loads.
    put(documents, "small.json", document(3))
    assert json.loads(load(svc, "small.json", COLUMNS, 0).content) == json.loads(line(rows(3), True))


def test_a_client_that_leaves_stops_the_download_into_a_file(start, platform, documents):
    svc, directory = start(limit="1M")
    put(documents, "large.json", document(60000))
    # A storage that sends a little and then nothing: the load waits for the rest.
    platform.add_fault(path="/api/module/v1/storage/large.json", trickle={"bytes": 65536,
                                                                          "interval": 3600})
    body = {"query_fields": [{"name": "file", "value": "large.json"}], "columns": COLUMNS,
            "limit": 10}
    with requests.post(f"{svc.base}/api/v1/load-data", json=body, stream=True, timeout=10):
        svc.wait_for_output("is held in a file in")
        assert metric(svc, "document_files_open") == 1
    # The request ends with the client: its log line comes once the load has let go of the file.
    svc.wait_for_output("context canceled")
    assert metric(svc, "document_files_open") == 0
    assert metric(svc, "document_files_disk_bytes") == 0
    assert list(directory.iterdir()) == []


def write_items(path, target_bytes):
    """Writes {"columns":…,"field_types":…,"items":[…]} of small objects to `path` until it holds
    about `target_bytes`, fast; returns the count of items and the SHA-256 of the rows load-data
    must answer for them with a limit of 100000 (the stream's lines, each with its line feed)."""
    block_items = 100000
    digest, count = hashlib.sha256(), 0
    with open(path, "wb") as out:
        out.write(b'{"columns":["id","v"],"field_types":["int","text"],"items":[')
        written = 0
        while written < target_bytes:
            ids = range(count, count + block_items)
            items = ",".join('{"id":%d,"v":"value %d of the document"}' % (i, i) for i in ids)
            chunk = ("," if count else "") + items
            out.write(chunk.encode())
            written += len(chunk)
            rows_text = ",".join('{"0":%d,"1":"value %d of the document"}' % (i, i) for i in ids)
            digest.update(('{"data":[%s],"progress":0,"total":0,"complete":false,"error":""}\n'
                           % rows_text).encode())
            count += block_items
        out.write(b"]}")
    digest.update(b'{"data":[],"progress":0,"total":0,"complete":true,"error":""}\n')
    return count, digest.hexdigest()


@full_size
def test_full_size_a_document_larger_than_the_machine_loads_in_bounded_memory(start, documents):
    """25 GB on a 24 GB machine: every row arrives in order, exact, while the service's anonymous
    memory stays under 2 GB; the temporary directory holds no file afterwards."""
    target = int(os.environ.get("FILE_JSON_FULL_SIZE_DOCUMENT_GB", "25")) << 30
    path = documents / "huge.json"
    started = time.monotonic()
    count, expected = write_items(path, target)
    size = path.stat().st_size
    print(f"\ngenerated {size / 1e9:.1f} GB, {count} items, in {time.monotonic() - started:.0f} s")
    svc, directory = start(limit=os.environ.get("FILE_JSON_FULL_SIZE_MEMORY_LIMIT", "512M"))
    body = {"query_fields": [{"name": "file", "value": "huge.json"}],
            "columns": [{"Name": "id", "Path": "0"}, {"Name": "v", "Path": "1"}], "limit": 100000}
    digest, received = hashlib.sha256(), 0
    started = time.monotonic()
    with Peak(lambda: rss(svc.proc.pid, "RssAnon")) as peak:
        with requests.post(f"{svc.base}/api/v1/load-data", json=body, stream=True,
                           timeout=3600) as answer:
            for chunk in answer.iter_content(chunk_size=1 << 20):
                digest.update(chunk)
                received += len(chunk)
    took = time.monotonic() - started
    print(f"loaded in {took:.0f} s: {size / took / 1e6:.0f} MB/s of document, "
          f"{received / 1e9:.1f} GB answered; peak RssAnon {peak.peak / 1e6:.0f} MB")
    assert digest.hexdigest() == expected
    assert peak.peak < 2 << 30
    assert list(directory.iterdir()) == []
    os.unlink(path)
    shutil.rmtree(directory)
