#!/usr/bin/env python3
"""Sequential request latency of one client on one kept-alive connection: p50/p90/p99 of N.

    python3 bench/latency/measure.py load-data PORT DOCUMENT COUNT WARMUP [fresh]
    python3 bench/latency/measure.py get PORT PATH COUNT WARMUP [fresh]

"load-data" posts a load of DOCUMENT (7 columns, as bench/load_data.sh asks) and reads the
whole NDJSON stream; "get" reads PATH whole. Requests go one after the other on one kept-alive
connection, or with "fresh" each on a connection of its own (its connect timed with it), as a
client without connection reuse sends them. The client reads raw bytes off the socket, so that
its own cost stays far below what it measures, and checks every answer: status 200, and for a
load the stream's last line completes. WARMUP requests go first, untimed. Prints
"p50 p90 p99 mean" in milliseconds and the bytes of the last answer.
"""
import json
import socket
import statistics
import sys
import time

COLUMNS = [{"Name": "id", "Path": "0"}, {"Name": "price", "Path": "1"},
           {"Name": "name", "Path": "2"}, {"Name": "active", "Path": "3"},
           {"Name": "note", "Path": "4"}, {"Name": "count", "Path": "5"},
           {"Name": "meta", "Path": "6"}]


class Connection:
    def __init__(self, port: int):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def _more(self) -> None:
        data = self.sock.recv(1 << 20)
        if not data:
            raise ConnectionError("the server closed the connection")
        self.pending += data

    def _until(self, marker: bytes) -> bytes:
        while (at := self.pending.find(marker)) < 0:
            self._more()
        taken, self.pending = self.pending[:at], self.pending[at + len(marker):]
        return taken

    def _exactly(self, count: int) -> bytes:
        while len(self.pending) < count:
            self._more()
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def exchange(self, request: bytes) -> bytes:
        """Sends a request and returns the answer's body; fails on a status other than 200."""
        self.sock.sendall(request)
        head = self._until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        if not head[0].startswith("HTTP/1.1 200 "):
            raise RuntimeError(f"answer {head[0]!r}")
        fields = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        if fields.get("transfer-encoding") == "chunked":
            body = []
            while size := int(self._until(b"\r\n").split(b";")[0], 16):
                body.append(self._exactly(size))
                self._exactly(2)
            self._until(b"\r\n")
            return b"".join(body)
        return self._exactly(int(fields.get("content-length", "0")))


def request_of(kind: str, target: str) -> tuple[bytes, callable]:
    """The request's bytes and the check of its answer."""
    if kind == "get":
        # What file-json sends the stand-in for a user who sent no "Authentication" header.
        return (f"GET {target} HTTP/1.1\r\nHost: bench\r\nModule-Name: file-json\r\n"
                f"Authentication: \r\n\r\n".encode(), lambda body: None)
    body = json.dumps({"query_fields": [{"name": "file", "value": target}], "columns": COLUMNS,
                       "limit": 1000}).encode()
    head = (f"POST /api/v1/load-data HTTP/1.1\r\nHost: bench\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()

    def check(answer: bytes) -> None:
        last = answer.rstrip(b"\n").rsplit(b"\n", 1)[-1]
        if not json.loads(last).get("complete"):
            raise RuntimeError(f"the load did not complete: {last[-200:]!r}")
    return head + body, check


def main() -> None:
    kind, port, target, count, warmup = sys.argv[1:6]
    fresh = sys.argv[6:7] == ["fresh"]
    request, check = request_of(kind, target)
    kept = None if fresh else Connection(int(port))

    def exchange() -> bytes:
        if kept:
            return kept.exchange(request)
        connection = Connection(int(port))
        try:
            return connection.exchange(request)
        finally:
            connection.sock.close()

    for _ in range(int(warmup)):
        check(exchange())
    times = []
    answer = b""
    for _ in range(int(count)):
        start = time.perf_counter()
        answer = exchange()
        times.append((time.perf_counter() - start) * 1000)
        check(answer)
    cuts = statistics.quantiles(times, n=100, method="inclusive")
    print(f"{cuts[49]:.3f} {cuts[89]:.3f} {cuts[98]:.3f} {statistics.fmean(times):.3f} {len(answer)}")


if __name__ == "__main__":
    main()
