"""What tests use to watch and disturb the stand-in: the request journal and the fault knobs.

Control requests go to /_stub/, a prefix no platform service uses; they are never journaled and
no fault touches them. Bodies and answers are JSON.

GET    /_stub/requests    {"requests": [entry, ...], "last_seq": n}, oldest first. Query filters:
                          method, path (shell pattern of the path as sent, "*" also matches "/"),
                          service ("discovery" or "storage"), since (only entries with a greater
                          seq); wait=SECONDS (at most 60) holds the answer until count=N (default
                          1) entries match or the time is up.
                          entry: {"seq", "time" (Unix seconds), "method", "path" (as sent, without
                          the query), "query" {key: [values]}, "raw_query", "headers" {name:
                          value}, "body_size" (bytes, framing excluded), "service" (or null),
                          "fault" (the id of the fault that took the request, or null), "status"
                          (the status sent; null until the answer went out, and for a connection
                          dropped before its answer)}
DELETE /_stub/requests    empties the journal; seq keeps counting.
GET    /_stub/faults      {"faults": [fault, ...]}
POST   /_stub/faults      takes a fault and answers it with its "id" (201). A fault takes the
                          requests that match all of its given "method", "path" (shell pattern),
                          "service"; the first added fault that matches wins. Effects, combinable:
                            "status": n, "body": text, "content_type": text  answer this
                                                            instead of the service (which never
                                                            sees the request)
                            "delay": seconds                wait before the status line
                            "trickle": {"bytes": n, "interval": seconds}  send the body n bytes
                                                            at a time with a pause between
                            "drop_before_answer": true      close without answering (the service
                                                            never sees the request)
                            "drop_after_bytes": n           send the header and n bytes of the
                                                            body, then close
                            "announce_length": n            say Content-Length n whatever the
                                                            body is; send at most n bytes of it
                                                            and, when fewer went out (and no
                                                            drop_after_bytes cut them), keep the
                                                            connection open and silent until the
                                                            client closes it or a reset, then
                                                            close. The journal has its status
                                                            once the body is out.
                          "times": n makes it one-shot: it takes the next n matching requests and
                          goes; without it the fault stays until removed. "hits" counts requests.
DELETE /_stub/faults      removes every fault;  DELETE /_stub/faults/{id} removes one (404: none).
POST   /_stub/forget      {"name": module} drops that registration, so its next heartbeat gets
                          404; answers {"forgotten": bool}.
POST   /_stub/reset       empties the journal, removes the faults, brings the registry back to
                          "file-storage" alone, lets every delayed or trickling answer go on at
                          once and closes the connections held by announce_length. Stored
                          documents stay.
"""

import collections
import dataclasses
import fnmatch
import threading
import time

from exchange import HttpError, Reply, Request, json_reply, route

SERVICES = ("discovery", "storage")
_MAX_WAIT = 60.0
_NUMBER = (int, float)


class Journal:
    """The platform requests received, oldest first; beyond 10 000 the oldest go."""

    def __init__(self, capacity: int = 10_000):
        self._entries = collections.deque(maxlen=capacity)
        self._seq = 0
        self._changed = threading.Condition()

    def add(self, **fields) -> dict:
        with self._changed:
            self._seq += 1
            entry = {"seq": self._seq, "time": time.time(), **fields, "status": None}
            self._entries.append(entry)
            self._changed.notify_all()
            return entry

    def answered(self, entry: dict, status: int | None) -> None:
        with self._changed:
            entry["status"] = status

    def clear(self) -> None:
        with self._changed:
            self._entries.clear()

    def select(self, method=None, path=None, service=None, since=0, count=1, wait=0.0):
        """The matching entries and the last seq, after waiting up to `wait` for `count` of them."""

        def matching():
            return [dict(entry) for entry in self._entries
                    if entry["seq"] > since
                    and method in (None, entry["method"])
                    and service in (None, entry["service"])
                    and (path is None or fnmatch.fnmatchcase(entry["path"], path))]

        deadline = time.monotonic() + wait
        with self._changed:
            while len(found := matching()) < count and (left := deadline - time.monotonic()) > 0:
                self._changed.wait(left)
            return found, self._seq


@dataclasses.dataclass
class Fault:
    id: int
    method: str | None = None
    path: str | None = None
    service: str | None = None
    times: int | None = None
    status: int | None = None
    body: str = ""
    content_type: str = "text/plain; charset=utf-8"
    delay: float = 0.0
    trickle: dict | None = None
    drop_before_answer: bool = False
    drop_after_bytes: int | None = None
    announce_length: int | None = None
    hits: int = 0

    def matches(self, method: str, path: str, service: str | None) -> bool:
        return (self.method in (None, method) and self.service in (None, service)
                and (self.path is None or fnmatch.fnmatchcase(path, self.path)))

    @property
    def replaces_answer(self) -> bool:
        return self.status is not None or self.drop_before_answer

    def reply(self) -> Reply | None:
        """The answer that replaces the service's; None for a dropped connection."""
        return None if self.drop_before_answer else Reply(self.status, self.body.encode(),
                                                          self.content_type)


_FAULT_TYPES = {"method": (str,), "path": (str,), "service": (str,), "times": (int,),
                "status": (int,), "body": (str,), "content_type": (str,), "delay": _NUMBER,
                "trickle": (dict,), "drop_before_answer": (bool,), "drop_after_bytes": (int,),
                "announce_length": (int,)}


def parse_fault(fault_id: int, members) -> Fault:
    if not isinstance(members, dict):
        raise HttpError(400, "a fault is a JSON object")
    for key, value in members.items():
        if key not in _FAULT_TYPES:
            raise HttpError(400, f"unknown fault member {key!r}")
        if type(value) not in _FAULT_TYPES[key]:  # type(), since True is an int too
            raise HttpError(400, f"fault member {key!r} has the wrong type")
    fault = Fault(fault_id, **members)
    trickle = fault.trickle
    problems = [
        (fault.service not in (None, *SERVICES), f"service is one of {SERVICES}"),
        (fault.times is not None and fault.times < 1, "times is at least 1"),
        (fault.status is not None and not 200 <= fault.status <= 599, "status is 200 to 599"),
        (fault.delay < 0, "delay is not negative"),
        (trickle is not None and not (set(trickle) == {"bytes", "interval"}
                                      and type(trickle["bytes"]) is int and trickle["bytes"] > 0
                                      and type(trickle["interval"]) in _NUMBER
                                      and trickle["interval"] >= 0),
         'trickle is {"bytes": positive integer, "interval": seconds}'),
        (fault.drop_after_bytes is not None and fault.drop_after_bytes < 0,
         "drop_after_bytes is not negative"),
        (fault.announce_length is not None and fault.announce_length < 0,
         "announce_length is not negative"),
        (not (fault.status is not None or fault.delay or trickle or fault.drop_before_answer
              or fault.drop_after_bytes is not None or fault.announce_length is not None),
         "a fault needs an effect"),
    ]
    for failed, rule in problems:
        if failed:
            raise HttpError(400, rule)
    return fault


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults: list[Fault] = []
        self._last_id = 0

    def add(self, members) -> Fault:
        with self._lock:
            fault = parse_fault(self._last_id + 1, members)
            self._last_id = fault.id
            self._faults.append(fault)
            return fault

    def take(self, method: str, path: str, service: str | None) -> Fault | None:
        """The fault for this request, counted as used; None when no fault matches."""
        with self._lock:
            for fault in self._faults:
                if fault.matches(method, path, service):
                    fault.hits += 1
                    if fault.times is not None:
                        fault.times -= 1
                        if fault.times == 0:
                            self._faults.remove(fault)
                    return dataclasses.replace(fault)
            return None

    def remove(self, fault_id: int) -> bool:
        with self._lock:
            kept = [fault for fault in self._faults if fault.id != fault_id]
            removed, self._faults = len(kept) != len(self._faults), kept
            return removed

    def clear(self) -> None:
        with self._lock:
            self._faults.clear()

    def describe(self) -> list[dict]:
        with self._lock:
            return [dataclasses.asdict(fault) for fault in self._faults]


class Control:
    """The /_stub/ routes over the platform's journal, faults and registry."""

    def __init__(self, platform):
        self._platform = platform
        self.routes = [
            route("GET", r"/_stub/requests", self._requests),
            route("DELETE", r"/_stub/requests", self._clear_requests),
            route("GET", r"/_stub/faults", self._faults),
            route("POST", r"/_stub/faults", self._add_fault),
            route("DELETE", r"/_stub/faults", self._clear_faults),
            route("DELETE", r"/_stub/faults/(?P<id>[0-9]+)", self._remove_fault),
            route("POST", r"/_stub/forget", self._forget),
            route("POST", r"/_stub/reset", self._reset),
        ]

    def _requests(self, req: Request) -> Reply:
        def one(key, convert, default):
            try:
                return convert(req.query[key][-1]) if key in req.query else default
            except ValueError as err:
                raise HttpError(400, f"bad {key}: {err}") from err

        found, last_seq = self._platform.journal.select(
            method=one("method", str, None), path=one("path", str, None),
            service=one("service", str, None), since=one("since", int, 0),
            count=one("count", int, 1), wait=min(one("wait", float, 0.0), _MAX_WAIT))
        return json_reply({"requests": found, "last_seq": last_seq})

    def _clear_requests(self, req: Request) -> Reply:
        self._platform.journal.clear()
        return json_reply({})

    def _faults(self, req: Request) -> Reply:
        return json_reply({"faults": self._platform.faults.describe()})

    def _add_fault(self, req: Request) -> Reply:
        fault = self._platform.faults.add(req.read_json())
        return json_reply(dataclasses.asdict(fault), 201)

    def _clear_faults(self, req: Request) -> Reply:
        self._platform.faults.clear()
        return json_reply({})

    def _remove_fault(self, req: Request) -> Reply:
        if not self._platform.faults.remove(int(req.params["id"])):
            raise HttpError(404, f"no fault {req.params['id']}")
        return json_reply({})

    def _forget(self, req: Request) -> Reply:
        body = req.read_json()
        if not isinstance(body, dict) or not isinstance(body.get("name"), str):
            raise HttpError(400, 'forget takes {"name": module}')
        return json_reply({"forgotten": self._platform.registry.forget(body["name"])})

    def _reset(self, req: Request) -> Reply:
        self._platform.reset()
        return json_reply({})
