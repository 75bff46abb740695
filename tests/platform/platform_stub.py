#!/usr/bin/env python3
"""The platform stand-in: the discovery service and the file storage service on one HTTP port,
so that file-json can be run and tested on one machine.

    python3 tests/platform/platform_stub.py --host 127.0.0.1 --port 6011 --documents DIR \
        [--module-url http://127.0.0.1:6011]

DIR holds the stored documents: a file's id is its path inside DIR. Port 0 takes a free port;
the first line printed is "listening on http://HOST:PORT". The storage module "file-storage" is
registered from the start with back_url = --module-url (default: this server), so a client that
looks storage up through discovery comes back here. What each service does is told in
discovery_service.py and storage_service.py; the control API for tests (the request journal and
the fault knobs, under /_stub/) in control.py.

Documents go out with sendfile, so the stand-in is not what limits a benchmark.
"""

import argparse
import os
import socket
import sys
import threading
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from bodies import BodyReader
from control import Control, Faults, Journal
from discovery_service import Registry
from exchange import HttpError, Reply, Request, error_reply
from storage_service import Storage

CONTROL_PREFIX = "/_stub/"


class Platform:
    """Everything the connections share: the two services, the journal and the faults."""

    def __init__(self, documents: str, module_url: str):
        self.registry = Registry(module_url)
        self.storage = Storage(documents)
        self.journal = Journal()
        self.faults = Faults()
        self.control = Control(self)
        self._release = threading.Event()
        self._held: set[socket.socket] = set()
        self._lock = threading.Lock()

    def find(self, method: str, path: str):
        """(service, route, path parameters); route is None when the path or method is unknown."""
        if path.startswith(CONTROL_PREFIX):
            services = [(None, self.control.routes)]
        else:
            services = [("discovery", self.registry.routes), ("storage", self.storage.routes)]
        known = None
        for service, routes in services:
            for candidate in routes:
                match = candidate.pattern.fullmatch(path)
                if match and candidate.method == method:
                    params = {k: urllib.parse.unquote(v) for k, v in match.groupdict().items()}
                    return service, candidate, params
                if match and known is None:
                    known = service
        return known, None, {}

    def release_event(self) -> threading.Event:
        """Set when the pauses of the requests now running must end (reset or shutdown)."""
        with self._lock:
            return self._release

    def release_all(self) -> None:
        with self._lock:
            self._release.set()
            self._release = threading.Event()
            for connection in self._held:
                try:
                    connection.shutdown(socket.SHUT_RD)  # ends the handler's wait in recv
                except OSError:
                    pass

    def hold(self, connection: socket.socket, release: threading.Event) -> bool:
        """Lets release_all end a wait on the connection; False when that release already came."""
        with self._lock:
            if release.is_set():
                return False
            self._held.add(connection)
            return True

    def unhold(self, connection: socket.socket) -> None:
        with self._lock:
            self._held.discard(connection)

    def reset(self) -> None:
        self.journal.clear()
        self.faults.clear()
        self.registry.reset()
        self.release_all()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive
    server_version = "platform-stub"
    disable_nagle_algorithm = True  # a small answer goes out now, not after the peer's delayed ACK

    def do_GET(self):
        self._serve()

    do_POST = do_PUT = do_DELETE = do_GET

    def log_message(self, format, *args):
        pass  # the journal records every request

    def _serve(self):
        platform: Platform = self.server.platform
        target = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(target.query, keep_blank_values=True)
        service, found, params = platform.find(self.command, target.path)
        control = target.path.startswith(CONTROL_PREFIX)
        fault = None if control else platform.faults.take(self.command, target.path, service)
        release = platform.release_event()
        body = None
        try:
            body = BodyReader(self.rfile, self.headers)
            if fault and fault.replaces_answer:
                reply = fault.reply()
            elif found is None:
                raise HttpError(405 if service else 404, f"no {self.command} {target.path}")
            else:
                reply = found.handler(
                    Request(self.command, target.path, params, query, self.headers, body))
        except ConnectionError:
            self.close_connection = True  # the client went away inside its request
            return
        except Exception as err:
            if not isinstance(err, HttpError):
                traceback.print_exc()
                err = HttpError(500, f"{type(err).__name__}: {err}")
            reply = error_reply(err)
        self._drain_or_close(body)  # whatever of the body the answer did not need
        entry = None if control else platform.journal.add(
            method=self.command, path=target.path, query=query, raw_query=target.query,
            headers=self._header_map(),
            body_size=body.size if body else 0, service=service,
            fault=fault.id if fault else None)
        status, short = None, False
        try:
            status, short = self._send(reply, fault, release)
        except OSError:  # the client went away during the answer
            self.close_connection = True
        if entry:
            platform.journal.answered(entry, status)
        if short:
            self._hold(release)

    def _header_map(self) -> dict[str, str]:
        headers = {}
        for name, value in self.headers.items():
            headers[name] = f"{headers[name]}, {value}" if name in headers else value
        return headers

    def _drain_or_close(self, body: BodyReader | None) -> None:
        try:
            if body is not None:
                body.drain()
                return
        except (HttpError, OSError):
            pass
        self.close_connection = True  # the rest of the request cannot be told from the next one

    def _send(self, reply: Reply | None, fault, release: threading.Event):
        """Sends the answer as the fault says. Answers the status sent (None when nothing was)
        and whether the whole body went out yet fell short of the announced length."""
        if fault and fault.delay:
            release.wait(fault.delay)
        if reply is None:
            self._drop()
            return None, False
        body = reply.body
        try:
            size = len(body) if isinstance(body, bytes) else os.fstat(body.fileno()).st_size
            announced = fault.announce_length if fault else None
            announced = size if announced is None else announced
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(announced))
            if self.close_connection:
                self.send_header("Connection", "close")
            self.end_headers()
            whole = min(size, announced)
            cut = fault.drop_after_bytes if fault else None
            end = whole if cut is None else min(whole, cut)
            step = fault.trickle["bytes"] if fault and fault.trickle else max(end, 1)
            for offset in range(0, end, step):
                if offset:
                    release.wait(fault.trickle["interval"])
                self._write(body, offset, min(step, end - offset))
            if end < whole:
                self._drop()
                return reply.status, False
            return reply.status, end < announced
        finally:
            if not isinstance(body, bytes):
                body.close()

    def _write(self, body, offset: int, count: int) -> None:
        if isinstance(body, bytes):
            self.wfile.write(memoryview(body)[offset:offset + count])
        else:
            self.connection.sendfile(body, offset, count)

    def _hold(self, release: threading.Event) -> None:
        """Sends nothing more until the client closes or a release comes, then closes."""
        platform: Platform = self.server.platform
        if platform.hold(self.connection, release):
            try:
                while self.connection.recv(65536):
                    pass  # nothing the client sends now can be answered
            except OSError:
                pass
            finally:
                platform.unhold(self.connection)
        self._drop()

    def _drop(self) -> None:
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class PlatformServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, host: str, port: int, documents: str, module_url: str | None = None):
        super().__init__((host, port), Handler)
        self.url = f"http://{host}:{self.server_address[1]}"
        self.platform = Platform(documents, module_url or self.url)

    def server_close(self):
        self.platform.release_all()
        super().server_close()


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=6011, help="0 takes a free port")
    parser.add_argument("--documents", required=True, help="folder of the stored documents")
    parser.add_argument("--module-url",
                        help="back_url of file-storage in the registry (default: this server)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.documents):
        parser.error(f"--documents {args.documents} is not a folder")
    server = PlatformServer(args.host, args.port, args.documents, args.module_url)
    print(f"listening on {server.url}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
