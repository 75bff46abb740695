"""The plugin API through the service and the platform stand-in: info, columns, check-connection,
the load-data stream, the capabilities it lacks, exact numbers, and clients that go away."""

import decimal
import gzip
import json
import math
import random
import socket
import struct
import sys

import pytest
import requests

from conftest import ROOT
from footprint import assert_back_to, footprint

sys.path.insert(0, str(ROOT / "tests" / "platform"))
from stub import PlatformStub  # noqa: E402

THREE = {"columns": ["id", "", "when"], "field_types": ["bigint", "Bool", "DateTime"],
         "items": [{"id": 1, "2": True}, {"id": 2}, {"id": 3, "when": "<x>"}]}


@pytest.fixture
def plugin(service, documents):
    with PlatformStub(documents) as stub:
        yield service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=stub.url)


def put(documents, name, content):
    data = content if isinstance(content, bytes) else json.dumps(content).encode()
    (documents / name).write_bytes(data)


def load(svc, file, columns, limit):
    body = {"query_fields": [{"name": "file", "value": file}], "columns": columns, "limit": limit}
    return requests.post(f"{svc.base}/api/v1/load-data", json=body, timeout=60)


def line(rows, complete):
    return json.dumps({"data": rows, "progress": 0, "total": 0, "complete": complete,
                       "error": ""}, separators=(",", ":"))


def error_line(text):
    return json.dumps({"data": None, "progress": 0, "total": 0, "complete": False,
                       "error": text}, separators=(",", ":"), ensure_ascii=False)


ID_MISSING = [{"Name": "id", "Path": "0"}, {"Name": "missing", "Path": "1"}]


def test_info_columns_and_check_connection(plugin, documents):
    put(documents, "three.json", THREE)
    info = requests.get(f"{plugin.base}/api/v1/info", timeout=10)
    assert info.status_code == 200
    assert info.headers["Content-Type"] == "application/json; charset=utf-8"
    assert info.json()["version"] == "2.7.1" and info.json()["query_view"] == 1

    query = {"query_fields": [{"name": "file", "value": "three.json"}]}
    columns = requests.post(f"{plugin.base}/api/v1/get-columns", json=query, timeout=10)
    assert columns.status_code == 200
    assert columns.text == (
        '{"columns":[{"Name":"id","Path":"0","Type":"bigint","BaseType":1},'
        '{"Name":"2","Path":"1","Type":"Bool","BaseType":3},'
        '{"Name":"when","Path":"2","Type":"DateTime","BaseType":2}],"progress_type":null}')

    connect = {"connect_fields": [{"name": "file", "value": "three.json"}]}
    checked = requests.post(f"{plugin.base}/api/module/v1/check-connection", json=connect,
                            timeout=10)
    assert (checked.status_code, checked.text) == (200, "")


def test_errors_are_answered_with_their_status(plugin, documents):
    put(documents, "empty.json", b"")
    query = {"query_fields": [{"name": "file", "value": "empty.json"}]}
    empty = requests.post(f"{plugin.base}/api/v1/get-columns", json=query, timeout=10)
    assert empty.status_code == 400
    assert empty.json()["code"] == "bad request"
    assert empty.json()["message"] == "byteValue len is 0"
    assert len(empty.json()["traceID"]) == 32
    bad = requests.post(f"{plugin.base}/api/v1/load-data", data="{", timeout=10)
    assert bad.status_code == 500 and bad.json()["code"] == "internal server error"
    assert "x-ndjson" not in bad.headers["Content-Type"]
    for route in ("get-rows", "dataset-list", "dataset-table", "get-dsn", "aggregate",
                  "count-aggregate", "table-list"):
        answer = requests.post(f"{plugin.base}/api/v1/{route}", data="not json", timeout=10)
        assert (answer.status_code, answer.text) == (501, ""), route
    answer = requests.get(f"{plugin.base}/api/v1/aggregate-func-implemented", timeout=10)
    assert (answer.status_code, answer.text) == (501, "")


def test_load_data_streams_batches_then_the_complete_one(plugin, documents):
    put(documents, "three.json", THREE)
    answer = load(plugin, "three.json", ID_MISSING, 2)
    assert answer.status_code == 200
    assert answer.headers["Content-Type"] == "application/x-ndjson"
    assert answer.headers["Cache-Control"] == "no-cache"
    assert answer.text == (line([{"0": 1, "1": None}, {"0": 2, "1": None}], False) + "\n" +
                           line([{"0": 3, "1": None}], True) + "\n")
    with_three = load(plugin, "three.json", [{"Name": "when", "Path": "0"}], 3).text
    assert with_three.splitlines()[0] == line([{"0": None}, {"0": None}, {"0": "<x>"}],
                                              False).replace("<x>", "\\u003cx\\u003e")
    assert with_three.splitlines()[1] == line([], True)


@pytest.mark.parametrize("content, error", [
    (b"", "[bad request] - Bad request: byteValue len is 0, error: file is empty"),
    (None, "file not found"),
    (b'{"items":[{"a":1},5]}', "items[1]: a number, not a row object"),
])
def test_load_data_failures_are_one_error_line(plugin, documents, content, error):
    if content is not None:
        put(documents, "doc.json", content)
    answer = load(plugin, "doc.json", ID_MISSING, 1)
    assert answer.status_code == 200
    assert answer.text == error_line(error) + "\n"


def shortest(value):
    """A double as the service writes it: its shortest digits, plain from 1e-6 up to 1e21."""
    if value == 0:
        return "-0" if math.copysign(1, value) < 0 else "0"
    sign, digit_tuple, exponent = decimal.Decimal(repr(value)).as_tuple()
    digits = "".join(map(str, digit_tuple))
    first = exponent + len(digits) - 1  # the power of ten of the first digit
    digits = digits.rstrip("0") or "0"
    text = "-" if sign else ""
    if abs(value) < 1e-6 or abs(value) >= 1e21:
        mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        return f"{text}{mantissa}e{'-' if first < 0 else '+'}{abs(first)}"
    if first < 0:
        return f"{text}0.{'0' * (-first - 1)}{digits}"
    if first + 1 >= len(digits):
        return text + digits + "0" * (first + 1 - len(digits))
    return f"{text}{digits[:first + 1]}.{digits[first + 1:]}"


def test_numbers_come_back_exactly_as_doubles(plugin, documents):
    rng = random.Random(7)
    spellings, expected = [], []
    for _ in range(3000):
        value = struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0]
        if value != value or value in (float("inf"), float("-inf")):
            continue
        spellings += [repr(value), f"{value:.17e}".upper()]
        expected += [shortest(value)] * 2
    fixed = ["0.1", "0.30000000000000004", "5e-324", "1.7976931348623157e308", "-0.0", "1E21",
             "1e-7", "778946773737572139008", "18446744073709551616", "1.0", "-1e-400"]
    spellings += fixed
    expected += ["0.1", "0.30000000000000004", "5e-324", "1.7976931348623157e+308", "-0",
                 "1e+21", "1e-7", "778946773737572100000", "18446744073709552000", "1", "-0"]
    items = ",".join('{"v":%s}' % s for s in spellings)
    put(documents, "numbers.json", ('{"items":[%s]}' % items).encode())
    answer = load(plugin, "numbers.json", [{"Name": "v", "Path": "0"}], 0)
    # Numbers are read as their text, so that nothing is converted on this side.
    rows = json.loads(answer.text, parse_float=str, parse_int=str)["data"]
    assert [row["0"] for row in rows] == expected


def test_lone_surrogate_escapes_read_as_replacement_characters(plugin, documents):
    """The platform's decoder reads an escaped surrogate without its pair as U+FFFD, one per
    escape, in member names and values alike; a pair is one character. The document is large
    enough to be walked while it downloads and checked in many windows: every item has them."""
    count = 40000
    items = ",".join('{"id":%d,"n\\ud800":"v\\udc00%d","p":"\\ud83d\\ude00\\ud83d"}' % (k, k)
                     for k in range(count))
    put(documents, "lone.json",
        ('{"columns":["id","n\\ud800","p\\udfff\\udfff"],"field_types":["int","text","text"],'
         '"items":[%s]}' % items).encode())
    query = {"query_fields": [{"name": "file", "value": "lone.json"}]}
    columns = requests.post(f"{plugin.base}/api/v1/get-columns", json=query, timeout=10)
    assert [c["Name"] for c in columns.json()["columns"]] == ["id", "n\ufffd", "p\ufffd\ufffd"]
    answer = load(plugin, "lone.json", [{"Name": "id", "Path": "0"},
                                        {"Name": "n\ufffd", "Path": "1"},
                                        {"Name": "p", "Path": "2"}], 0)
    assert json.loads(answer.content) == json.loads(line(
        [{"0": k, "1": "v\ufffd%d" % k, "2": "\U0001F600\ufffd"} for k in range(count)], True))


def test_gzip_documents_load_like_plain_ones(plugin, documents):
    put(documents, "three.json.gz", gzip.compress(json.dumps(THREE).encode()))
    answer = load(plugin, "three.json.gz", ID_MISSING, 0)
    assert answer.text == line([{"0": 1, "1": None}, {"0": 2, "1": None},
                                {"0": 3, "1": None}], True) + "\n"


def test_clients_that_go_away_leave_nothing_behind(plugin, documents):
    # Large enough to be walked while it downloads, so that the walk is left behind too.
    items = ",".join('{"id":%d,"pad":"%s"}' % (i, "x" * 100) for i in range(10000))
    put(documents, "big.json", ('{"items":[%s]}' % items).encode())
    body = json.dumps({"query_fields": [{"name": "file", "value": "big.json"}],
                       "columns": [{"Name": "id", "Path": "0"}], "limit": 1}).encode()
    request = (b"POST /api/v1/load-data HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    plugin.wait_until_shipping()  # registered, with its broker connection and shipping threads
    before = footprint(plugin)
    for _ in range(200):
        with socket.create_connection(("127.0.0.1", plugin.port), timeout=30) as client:
            client.sendall(request)
            received = b""
            while b'"complete":false' not in received:
                chunk = client.recv(65536)
                assert chunk, "the stream ended before its first line"
                received += chunk
    assert_back_to(plugin, before, timeout=60)
