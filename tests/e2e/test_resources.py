"""What no document, peer or request can take from the service, tried black-box as a hostile
peer would: memory past the limit for documents (FILE_JSON_MEMORY_LIMIT), threads past the
pool, the process itself. Each test ends with the service still answering.

The tests marked `full_size` run the sizes that prove the bounds (gigabytes of documents and
answers, peak memory measured); they are left out unless FILE_JSON_FULL_SIZE_TESTS=1, and are
meant for a release build:

    FILE_JSON_FULL_SIZE_TESTS=1 FILE_JSON_BIN=$PWD/build/release/file-json \\
      /usr/bin/python3 -m pytest -q tests/e2e/test_resources.py -k full_size
"""

import concurrent.futures
import gzip
import json
import os
import re
import sys
import threading
import time

import pytest
import requests

from conftest import ROOT
from footprint import Peak, assert_back_to, counts, footprint, rss
from test_load_data import error_line, line, load, put

sys.path.insert(0, str(ROOT / "tests" / "platform"))
from stub import PlatformStub  # noqa: E402

TIB = 1 << 40
STORAGE = "/api/module/v1/storage/"
full_size = pytest.mark.skipif(os.environ.get("FILE_JSON_FULL_SIZE_TESTS") != "1",
                               reason="full sizes run by hand: FILE_JSON_FULL_SIZE_TESTS=1")


@pytest.fixture
def platform(documents):
    with PlatformStub(documents) as stub:
        yield stub


@pytest.fixture
def start(service, platform):
    """Starts the service against the stand-in, with the environment given."""
    def _start(**env):
        # A sanitized build would stop at an allocation larger than it can serve; the service
        # must see it fail as the C library's allocator fails it.
        asan = os.environ.get("ASAN_OPTIONS", "")
        return service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                       ASAN_OPTIONS=f"{asan}:allocator_may_return_null=1".lstrip(":"), **env)
    return _start


def metric(svc, name):
    text = requests.get(f"{svc.base}/metrics_v2", timeout=10).text
    found = re.search(rf'^{name}{{service="file-json"}} (\S+)$', text, re.M)
    assert found, f"{name} not in the exposition"
    return float(found.group(1))


def items_document(count, item):
    """A document of `count` items made by `item(i)`."""
    return ('{"columns":["id"],"field_types":["int"],"items":[%s]}'
            % ",".join(item(i) for i in range(count))).encode()


def test_a_document_that_fits_neither_in_memory_nor_on_disk_is_refused_at_once(start, platform,
                                                                              documents):
    svc = start()
    put(documents, "small.json", {"columns": ["id"], "items": [{"id": 1}]})
    # Storage that announces 16 TiB (a huge file, or a peer that lies) and then sends little.
    platform.add_fault(path=STORAGE + "small.json", announce_length=16 * TIB)
    started = time.monotonic()
    answer = load(svc, "small.json", [{"Name": "id", "Path": "0"}], 10)
    assert time.monotonic() - started < 10  # not after waiting for 16 TiB
    assert answer.text.count("\n") == 1
    text = json.loads(answer.text)["error"]
    assert re.fullmatch(r"\[payload too large\] - Payload too large: the document fits neither in "
                        r"the memory documents may take nor on the disk of its temporary files, "
                        r"error: a document of 17592186044416 bytes fits neither in the memory "
                        r"documents may take nor in \S+: \d+ bytes free", text), text
    columns = requests.post(f"{svc.base}/api/v1/get-columns", timeout=10,
                            json={"query_fields": [{"name": "file", "value": "small.json"}]})
    assert columns.status_code == 413
    assert columns.json()["code"] == "payload too large"
    assert metric(svc, "documents_refused_too_large_total") == 2
    assert metric(svc, "document_memory_in_use_bytes") == 0
    platform.clear_faults()
    assert load(svc, "small.json", [{"Name": "id", "Path": "0"}], 10).text == \
        line([{"0": 1}], True) + "\n"


def test_memory_the_allocator_has_not_ends_the_request_not_the_process(start, platform,
                                                                       documents):
    # A limit beyond the machine lets the allocation itself fail.
    svc = start(FILE_JSON_MEMORY_LIMIT="100T")
    assert metric(svc, "document_memory_limit_bytes") == 100 * TIB
    put(documents, "small.json", {"items": [{"id": 1}]})
    platform.add_fault(path=STORAGE + "small.json", announce_length=16 * TIB)
    answer = load(svc, "small.json", [{"Name": "id", "Path": "0"}], 10)
    assert answer.text == error_line("out of memory") + "\n"
    assert metric(svc, "document_memory_in_use_bytes") == 0
    platform.clear_faults()
    assert load(svc, "small.json", [{"Name": "id", "Path": "0"}], 10).text == \
        line([{"0": 1}], True) + "\n"


def test_a_document_larger_than_the_limit_loads_from_a_file_and_the_next_one_from_memory(
        start, documents):
    svc = start(FILE_JSON_MEMORY_LIMIT="1M")
    put(documents, "large.json", items_document(200000, lambda i: '{"id":%d}' % i))
    put(documents, "fits.json", items_document(3, lambda i: '{"id":%d}' % i))
    # Compressed, it is announced small and charged as it inflates: it moves to a file as it grows
    # past the limit.
    (documents / "large.json.gz").write_bytes(gzip.compress((documents / "large.json").read_bytes()))
    for name, kind in [("large.json", "plain"), ("large.json.gz", "gzip")]:
        answer = load(svc, name, [{"Name": "id", "Path": "0"}], 0)
        assert json.loads(answer.text) == json.loads(
            line([{"0": i} for i in range(200000)], True)), kind
    assert metric(svc, "documents_held_in_files_total") == 2
    answer = load(svc, "fits.json", [{"Name": "id", "Path": "0"}], 0)
    assert answer.text == line([{"0": 0}, {"0": 1}, {"0": 2}], True) + "\n"
    assert metric(svc, "documents_held_in_files_total") == 2


def test_loads_that_do_not_fit_together_take_turns(start, platform, documents):
    # Each document takes about a third of the limit: two at a time, the others wait.
    svc = start(FILE_JSON_MEMORY_LIMIT="16M")
    put(documents, "part.json", items_document(
        60000, lambda i: '{"id":%d,"text":"%s"}' % (i, "t" * 60)))
    # Slow downloads, so that they overlap.
    platform.add_fault(path=STORAGE + "part.json", trickle={"bytes": 1 << 20, "interval": 0.05})
    columns = [{"Name": "id", "Path": "0"}]
    waiting_seen = []

    def watch():
        while len(waiting_seen) < 1 and not done.is_set():
            if metric(svc, "document_memory_waiting_requests") > 0:
                waiting_seen.append(True)
            time.sleep(0.02)  # a metric announces nothing: read it again shortly

    done = threading.Event()
    watcher = threading.Thread(target=watch)
    watcher.start()
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        answers = list(pool.map(lambda _: load(svc, "part.json", columns, 0), range(6)))
    done.set()
    watcher.join()
    for answer in answers:
        rows = json.loads(answer.text)
        assert rows["complete"] and len(rows["data"]) == 60000
        assert rows["data"][-1] == {"0": 59999}
    assert waiting_seen, "no load ever waited for memory"
    assert metric(svc, "document_memory_in_use_bytes") == 0


def test_requests_shaped_to_blow_up_an_answer(start, documents):
    svc = start()
    value = lambda i: ("row %d of the document " % i).ljust(40, ".")  # noqa: E731
    put(documents, "rows.json", items_document(100, lambda i: '{"id":"%s"}' % value(i)))
    # Far too many columns: refused before the document is fetched.
    many = [{"Name": "id", "Path": str(k)} for k in range(200000)]
    answer = load(svc, "rows.json", many, 10)
    assert answer.text == error_line("[bad request] - Bad request: 200000 columns requested, more "
                                     "than the 100000 a load may have") + "\n"
    # Many columns of one name: every row shows its value 20,000 times, 100 rows a line, and the
    # answer streams whole.
    columns = [{"Name": "id", "Path": str(k)} for k in range(20000)]
    body = {"query_fields": [{"name": "file", "value": "rows.json"}], "columns": columns,
            "limit": 50}
    answer = requests.post(f"{svc.base}/api/v1/load-data", json=body, timeout=300)
    lines = [json.loads(text) for text in answer.content.splitlines()]
    assert [len(batch["data"]) for batch in lines] == [50, 50, 0]
    assert [batch["complete"] for batch in lines] == [False, False, True]
    row = lines[1]["data"][49]
    assert len(row) == 20000 and set(row.values()) == {value(99)}


def concurrent_loads_on_bounded_threads(start, documents, items):
    """32 loads at once of a document of `items` items of about 100 bytes."""
    svc = start()
    put(documents, "two.json", items_document(
        items, lambda i: '{"id":%d,"text":"%s"}' % (i, "t" * 80)))
    before = footprint(svc)
    peak = [counts(svc.proc.pid)[0]]
    done = threading.Event()

    def watch():
        while not done.wait(0.005):
            peak[0] = max(peak[0], counts(svc.proc.pid)[0])

    watcher = threading.Thread(target=watch)
    watcher.start()
    columns = [{"Name": "id", "Path": "0"}, {"Name": "text", "Path": "1"}]
    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        answers = list(pool.map(lambda _: load(svc, "two.json", columns, 1000), range(32)))
    done.set()
    watcher.join()
    assert all(answer.text.count("\n") == items // 1000 + 1 for answer in answers)
    # A thread per request being served, the pool, and what the service runs anyway.
    processors = len(os.sched_getaffinity(svc.proc.pid))
    assert metric(svc, "helper_pool_threads") == processors
    assert peak[0] <= 32 + processors + 24, peak[0]
    # Each of the storage client's transfer handles may keep its connection for the next request.
    assert_back_to(svc, before, timeout=60, pooled=3 * 32)


def test_helper_threads_stay_bounded_under_concurrent_loads(start, documents):
    # Large enough to be walked while it downloads and checked in several windows.
    concurrent_loads_on_bounded_threads(start, documents, 20000)


@full_size
def test_full_size_32_loads_of_10_mb_on_bounded_threads(start, documents):
    concurrent_loads_on_bounded_threads(start, documents, 100000)


@full_size
def test_full_size_a_wide_answer_streams_in_bounded_memory(start, documents):
    svc = start()
    put(documents, "rows.json", items_document(
        3000, lambda i: '{"id":"%s"}' % ("row %d of the document " % i).ljust(48, ".")))
    columns = [{"Name": "id", "Path": str(k)} for k in range(20000)]
    body = {"query_fields": [{"name": "file", "value": "rows.json"}], "columns": columns,
            "limit": 1000}
    received, tail = 0, b""
    with Peak(lambda: rss(svc.proc.pid)) as peak:
        start_rss = peak.peak
        with requests.post(f"{svc.base}/api/v1/load-data", json=body, timeout=600,
                           stream=True) as streamed:
            for chunk in streamed.iter_content(1 << 20):
                received += len(chunk)
                tail = (tail + chunk)[-200:]
    assert received > 3_500_000_000 and b'"complete":true' in tail, (received, tail)
    assert peak.peak - start_rss < 1 << 30, (peak.peak - start_rss)


@full_size
def test_full_size_six_loads_of_500_mb_share_2_gib(start, documents):
    svc = start(FILE_JSON_MEMORY_LIMIT="2G")
    text = "t" * 200
    put(documents, "half.json", items_document(
        2_300_000, lambda i: '{"id":%d,"text":"%s"}' % (i, text)))
    assert (documents / "half.json").stat().st_size > 500_000_000
    columns = [{"Name": "id", "Path": "0"}]
    with Peak(lambda: rss(svc.proc.pid)) as peak:
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            answers = list(pool.map(lambda _: load(svc, "half.json", columns, 100000), range(6)))
    for answer in answers:
        lines = answer.text.splitlines()
        assert json.loads(lines[-1])["complete"]
        assert sum(len(json.loads(text)["data"]) for text in lines) == 2_300_000
    assert peak.peak <= (2 << 30) + (256 << 20), peak.peak
