#!/usr/bin/env python3
"""Drives the mixed soak of bench/soak.sh against a running service and reports its footprint.

    python3 bench/soak/soak.py --port PORT --pid PID --minutes M --clients N --warmup SECONDS \\
        --documents NAME... --rows FILE...

Each of N workers picks requests at random, weighted by MIX: load-data of a document the
stand-in serves, get-columns, an export of a row stream, an archive of one or two pages with its
download, health checks, and clients that leave in the middle of a load-data answer or of an
export's row stream. The same mix runs first for the warm-up; the footprint (VmRSS, threads,
descriptors) is read once the service is idle after it and again once it is idle after the soak.
Answers for the same input must stay the same bytes all along, so a stream mixed up or cut short
under load is a failure, not only a wrong status. Every request has a deadline: a stuck one is
a counted failure. Exits 1 if anything failed.
"""
import argparse
import http.client
import io
import json
import os
import random
import select
import socket
import statistics
import threading
import time
import zipfile
import zlib

import requests

# Relative weights of the request kinds.
MIX = {"load-data": 30, "get-columns": 12, "export": 15, "archive": 8, "health": 20,
       "load-data cut": 8, "export cut": 7}
COLUMNS = [{"Name": name, "Path": str(path)}
           for path, name in enumerate(["id", "price", "name", "active", "note", "count", "meta"])]
LIMIT = 1000
IO_SECONDS = 60        # the longest a single connect, send or read may wait
REQUEST_SECONDS = 180  # the longest a whole request may take, its answer read to the end
IDLE_AFTER_SECONDS = 15  # request threads linger 10 s after their last request
IDLE_STEADY_SECONDS = 3
IDLE_GIVE_UP_SECONDS = 180
FAILURES_SHOWN = 5


class Failure(Exception):
    """An answer the service should not have given."""


def check(condition, text):
    if not condition:
        raise Failure(text)


class Tally:
    """Requests and failures per kind, and the durations of the requests that succeeded."""

    def __init__(self, shown):
        self.lock = threading.Lock()
        self.count = {kind: 0 for kind in MIX}
        self.failed = {kind: 0 for kind in MIX}
        self.seconds = {kind: [] for kind in MIX}
        self.shown = shown  # failures still to print, shared by the phases

    def add(self, kind, seconds, error=None):
        with self.lock:
            self.count[kind] += 1
            if error is None:
                self.seconds[kind].append(seconds)
                return
            self.failed[kind] += 1
            if self.shown[0] > 0:
                self.shown[0] -= 1
                print(f"  failure: {kind}: {error}", flush=True)

    def total(self):
        return sum(self.count.values()), sum(self.failed.values())


class Answers:
    """The first answer seen for an input, which every later answer for it must match."""

    def __init__(self):
        self.lock = threading.Lock()
        self.known = {}

    def check(self, key, size, crc):
        with self.lock:
            first = self.known.setdefault(key, (size, crc))
        check(first == (size, crc),
              f"{key}: {size} bytes (crc {crc:08x}), earlier {first[0]} bytes (crc {first[1]:08x})")


class Deadline:
    def __init__(self, seconds=REQUEST_SECONDS):
        self.end = time.monotonic() + seconds

    def check(self):
        check(time.monotonic() < self.end, f"not done within {REQUEST_SECONDS} s")


def digest(chunks, deadline):
    """Size and CRC-32 of a streamed body, read to its end within the deadline; also returns the
    body's last line."""
    size, crc, tail = 0, 0, b""
    for chunk in chunks:
        deadline.check()
        size += len(chunk)
        crc = zlib.crc32(chunk, crc)
        # Keeps only the bytes after the last line break that is not the final byte.
        joined = tail + chunk
        cut = joined.rfind(b"\n", 0, len(joined) - 1)
        tail = joined[cut + 1:] if cut >= 0 else joined
    return size, crc, tail


def http_head(method, path, length, content_type, close=False):
    """The head of a request; with `close` the service ends the connection after its answer, so
    that an answer shorter than a client means to read ends in EOF, not in a kept-alive wait."""
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1", f"Content-Type: {content_type}",
             f"Content-Length: {length}"] + (["Connection: close"] if close else [])
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def send_beside(sock, data):
    """Sends `data` on a thread of its own, so that an answer streamed while the body still goes
    out is read at the same time: a client that sent it all first would stall both sides once
    the socket buffers fill. Returns the thread and a list that receives its error, if any."""
    errors = []

    def run():
        try:
            sock.sendall(data)
        except OSError as error:
            errors.append(error)

    sender = threading.Thread(target=run, daemon=True)
    sender.start()
    return sender, errors


def post_stream(port, path, body, deadline):
    """POSTs a row stream and reads the answer while the body goes out; returns the status, the
    answer's size and CRC-32."""
    with socket.create_connection(("127.0.0.1", port), timeout=IO_SECONDS) as sock:
        sender, errors = send_beside(
            sock, http_head("POST", path, len(body), "application/x-json-stream") + body)
        answer = http.client.HTTPResponse(sock, method="POST")
        answer.begin()
        size, crc, _ = digest(iter(lambda: answer.read(1 << 20), b""), deadline)
        sender.join(max(0.0, deadline.end - time.monotonic()))
        check(not sender.is_alive(), "the body was still being sent after the answer ended")
        # An early error answer may break the body's sending; its status tells the story.
        check(answer.status != 200 or not errors, f"sending the body: {errors[:1]}")
        return answer.status, size, crc


class Worker:
    """One client: a kept-alive session for the plain requests, raw sockets for the rest."""

    def __init__(self, port, documents, rows, answers, seed):
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        self.documents = documents
        self.rows = rows  # name -> bytes of a row stream
        self.answers = answers
        self.rng = random.Random(seed)
        self.session = requests.Session()

    def reset(self):
        """After a failure the kept-alive connection may be in any state: start afresh."""
        self.session.close()
        self.session = requests.Session()

    def load_body(self, document):
        return {"query_fields": [{"name": "file", "value": document}], "columns": COLUMNS,
                "limit": LIMIT}

    def load_data(self):
        document = self.rng.choice(self.documents)
        deadline = Deadline()
        with self.session.post(f"{self.base}/api/v1/load-data", json=self.load_body(document),
                               stream=True, timeout=(IO_SECONDS, IO_SECONDS)) as answer:
            check(answer.status_code == 200, f"{document}: status {answer.status_code}")
            size, crc, last = digest(answer.iter_content(1 << 20), deadline)
        try:
            line = json.loads(last)
        except ValueError:
            raise Failure(f"{document}: last line is not JSON: {last[-200:]!r}") from None
        check(line.get("complete") is True and line.get("error") == "",
              f"{document}: stream did not complete: {last[-200:]!r}")
        self.answers.check(("load-data", document), size, crc)

    def get_columns(self):
        document = self.rng.choice(self.documents)
        body = {"query_fields": [{"name": "file", "value": document}]}
        answer = self.session.post(f"{self.base}/api/v1/get-columns", json=body,
                                   timeout=(IO_SECONDS, IO_SECONDS))
        check(answer.status_code == 200, f"{document}: status {answer.status_code}")
        check(isinstance(answer.json().get("columns"), list), f"{document}: {answer.text[:200]}")
        self.answers.check(("get-columns", document), len(answer.content),
                           zlib.crc32(answer.content))

    def export(self):
        name = self.rng.choice(sorted(self.rows))
        status, size, crc = post_stream(self.port, "/api/v1/export", self.rows[name], Deadline())
        check(status == 200, f"{name}: status {status}")
        self.answers.check(("export", name), size, crc)

    def archive(self):
        answer = self.session.post(f"{self.base}/api/v1/archive", timeout=(IO_SECONDS, IO_SECONDS))
        check(answer.status_code == 200, f"create: status {answer.status_code}")
        archive = answer.json()["id"]
        pages = {}
        for page in range(self.rng.randint(1, 2)):
            name = self.rng.choice(sorted(self.rows))
            pages[f"page-{page + 1}.json"] = name
            path = f"/api/v1/archive/{archive}/page-{page + 1}.json/export"
            status, size, _ = post_stream(self.port, path, self.rows[name], Deadline())
            check(status == 200 and size == 0, f"page {name}: status {status}, {size} bytes")
        deadline = Deadline()
        with self.session.post(f"{self.base}/api/v1/archive/{archive}/download", stream=True,
                               timeout=(IO_SECONDS, IO_SECONDS)) as answer:
            check(answer.status_code == 200, f"download: status {answer.status_code}")
            zipped = bytearray()
            for chunk in answer.iter_content(1 << 20):
                deadline.check()
                zipped += chunk
        with zipfile.ZipFile(io.BytesIO(zipped)) as opened:
            check(sorted(opened.namelist()) == sorted(pages), f"entries {opened.namelist()}")
            check(opened.testzip() is None, "an entry fails its CRC")
            # A page holds the document that an export of the same rows answers.
            for entry, name in pages.items():
                content = opened.read(entry)
                self.answers.check(("export", name), len(content), zlib.crc32(content))

    def health(self):
        answer = self.session.get(f"{self.base}/api/health-check", timeout=(IO_SECONDS, IO_SECONDS))
        check(answer.status_code == 200 and answer.json().get("success") == 1,
              f"status {answer.status_code}: {answer.text[:200]}")

    def load_data_cut(self):
        """Reads the head and a part of a load-data answer, then hangs up."""
        body = json.dumps(self.load_body(self.rng.choice(self.documents))).encode()
        deadline = Deadline()
        with socket.create_connection(("127.0.0.1", self.port), timeout=IO_SECONDS) as sock:
            sock.sendall(http_head("POST", "/api/v1/load-data", len(body), "application/json",
                                   close=True) + body)
            received = b""
            while b"\r\n\r\n" not in received:
                deadline.check()
                chunk = sock.recv(65536)
                check(chunk, f"closed before the head: {received[:200]!r}")
                received += chunk
            check(received.startswith(b"HTTP/1.1 200 "), f"head {received[:100]!r}")
            wanted = self.rng.randint(1, 1 << 20)
            while len(received) < wanted:
                deadline.check()
                chunk = sock.recv(65536)
                if not chunk:  # a small document's whole answer may come before the cut
                    break
                received += chunk
        # Unread bytes left in the socket make the close a reset, as a client that dies does.

    def export_cut(self):
        """Sends a part of an export's row stream, announced whole, then hangs up."""
        name = self.rng.choice(sorted(self.rows))
        rows = self.rows[name]
        cut = self.rng.randint(len(rows) // 10, len(rows) * 9 // 10)
        deadline = Deadline()
        with socket.create_connection(("127.0.0.1", self.port), timeout=IO_SECONDS) as sock:
            head = http_head("POST", "/api/v1/export", len(rows), "application/x-json-stream")
            sender, errors = send_beside(sock, head + rows[:cut])
            # What the service answers meanwhile is read and dropped, so that it never waits on
            # us. The socket's timeout is left alone: the sender's sendall runs under it.
            while sender.is_alive():
                deadline.check()
                if select.select([sock], [], [], 0.01)[0]:
                    check(sock.recv(1 << 20) != b"", "the service closed before the cut")
            check(not errors, f"sending the rows: {errors[:1]}")

    def run(self, kind):
        {"load-data": self.load_data, "get-columns": self.get_columns, "export": self.export,
         "archive": self.archive, "health": self.health, "load-data cut": self.load_data_cut,
         "export cut": self.export_cut}[kind]()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def footprint(pid):
    return {"rss": status_kb(pid, "VmRSS"), "threads": threads(pid),
            "descriptors": len(os.listdir(f"/proc/{pid}/fd"))}


def run_mix(args, seconds, tally, answers, rows, seed):
    """Runs the mix from every worker for `seconds`; returns when all have finished."""
    end = time.monotonic() + seconds
    stop = threading.Event()
    kinds, weights = list(MIX), list(MIX.values())

    def work(index):
        worker = Worker(args.port, args.documents, rows, answers, seed * 1000 + index)
        while time.monotonic() < end and not stop.is_set():
            kind = worker.rng.choices(kinds, weights)[0]
            start = time.monotonic()
            try:
                worker.run(kind)
                tally.add(kind, time.monotonic() - start)
            except Exception as error:  # anything unexpected is that request's failure
                tally.add(kind, time.monotonic() - start, f"{type(error).__name__}: {error}"[:300])
                worker.reset()
        worker.session.close()

    workers = [threading.Thread(target=work, args=(i,), daemon=True) for i in range(args.clients)]
    for worker in workers:
        worker.start()
    # A service that died would fail every request at once: stop there.
    while any(worker.is_alive() for worker in workers):
        if not alive(args.pid):
            stop.set()
            break
        if time.monotonic() > end + REQUEST_SECONDS + 30:
            break  # every request has a deadline; this is the last resort
        time.sleep(0.2)
    for worker in workers:
        worker.join(max(0.0, end + REQUEST_SECONDS + 30 - time.monotonic()))
    stuck = sum(worker.is_alive() for worker in workers)
    check(stuck == 0, f"{stuck} workers did not finish")
    check(alive(args.pid), "the service has exited")


def wait_idle(pid):
    """Waits until the service's thread count has stayed the same for a while and its request
    threads have had time to end; returns its footprint then."""
    start = time.monotonic()
    last, changed = threads(pid), start
    while True:
        now = time.monotonic()
        if now - start >= IDLE_AFTER_SECONDS and now - changed >= IDLE_STEADY_SECONDS:
            return footprint(pid)
        if now - start > IDLE_GIVE_UP_SECONDS:
            print(f"  threads still changing after {IDLE_GIVE_UP_SECONDS} s", flush=True)
            return footprint(pid)
        time.sleep(0.1)
        if (count := threads(pid)) != last:
            last, changed = count, time.monotonic()


def reset_peak(pid):
    """Clears VmHWM, so that the peak read later is the soak's alone; False if it cannot."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as clear:
            clear.write("5")
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--minutes", type=float, required=True)
    parser.add_argument("--clients", type=int, required=True)
    parser.add_argument("--warmup", type=float, required=True, help="seconds")
    parser.add_argument("--documents", nargs="+", required=True, help="names the stand-in serves")
    parser.add_argument("--rows", nargs="+", required=True, help="row stream files")
    args = parser.parse_args()

    rows = {os.path.basename(path): open(path, "rb").read() for path in args.rows}
    answers = Answers()
    shown = [FAILURES_SHOWN]
    warm = Tally(shown)
    soak = Tally(shown)
    try:
        print(f"warm-up: {args.warmup:g} s", flush=True)
        run_mix(args, args.warmup, warm, answers, rows, 1)
        baseline = wait_idle(args.pid)
        exact_peak = reset_peak(args.pid)
        print(f"soak: {args.minutes:g} min, {args.clients} clients", flush=True)
        run_mix(args, args.minutes * 60, soak, answers, rows, 2)
        peak = status_kb(args.pid, "VmHWM")
        idle = wait_idle(args.pid)
        metrics = requests.get(f"http://127.0.0.1:{args.port}/metrics_v2", timeout=IO_SECONDS).text
    except (Failure, OSError, requests.RequestException) as error:
        print(f"soak stopped: {error}")
        return 1

    mb = lambda kb: f"{kb / 1024:.1f}"  # noqa: E731
    print(f"{'':14}{'baseline':>10}{'idle after':>12}{'change':>9}")
    print(f"{'RSS (MB)':14}{mb(baseline['rss']):>10}{mb(idle['rss']):>12}"
          f"{(idle['rss'] - baseline['rss']) / 1024:>+9.1f}")
    for key in ("threads", "descriptors"):
        print(f"{key:14}{baseline[key]:>10}{idle[key]:>12}{idle[key] - baseline[key]:>+9}")
    print(f"peak RSS {'during the soak' if exact_peak else 'since start (VmHWM)'}: {mb(peak)} MB")
    print(f"{'request':14}{'count':>8}{'failed':>8}{'median s':>10}{'max s':>8}")
    for kind in MIX:
        times = soak.seconds[kind]
        median = f"{statistics.median(times):.3f}" if times else "-"
        longest = f"{max(times):.2f}" if times else "-"
        print(f"{kind:14}{soak.count[kind]:>8}{soak.failed[kind]:>8}{median:>10}{longest:>8}")
    count, failed = soak.total()
    warm_count, warm_failed = warm.total()
    print(f"{'all':14}{count:>8}{failed:>8}   ({count / (args.minutes * 60):.1f}/s; "
          f"warm-up {warm_count} requests, {warm_failed} failed)")
    for line in metrics.splitlines():
        if line.startswith(("document_memory_", "helper_pool_")):
            print(f"  {line}")
    growth = (idle["rss"] - baseline["rss"]) / 1024
    print(f"idle RSS after the soak less the baseline: {growth:+.1f} MB")
    return 1 if failed or warm_failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
