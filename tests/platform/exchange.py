"""The values that pass between the HTTP server and the services it plays."""

import dataclasses
import email.message
import json
import re
from typing import Any, BinaryIO, Callable

JSON_TYPE = "application/json; charset=utf-8"


class HttpError(Exception):
    """Ends a request with a status and a short reason, answered as {"error": reason}."""

    def __init__(self, status: int, reason: str):
        super().__init__(reason)
        self.status = status


@dataclasses.dataclass
class Request:
    method: str
    path: str  # as sent: percent-encoded, without the query
    params: dict[str, str]  # the route's path parameters, percent-decoded
    query: dict[str, list[str]]
    headers: email.message.Message
    body: Any  # a bodies.BodyReader

    def read_json(self, limit: int = 1 << 20):
        """The body decoded as JSON; 400 when it is not JSON."""
        try:
            return json.loads(self.body.read_all(limit))
        except ValueError as err:  # also UnicodeDecodeError
            raise HttpError(400, f"body is not JSON: {err}") from err


@dataclasses.dataclass
class Reply:
    """An answer; a file body is an open file sent with sendfile and closed afterwards."""

    status: int
    body: bytes | BinaryIO = b""
    content_type: str = JSON_TYPE


def json_reply(value, status: int = 200) -> Reply:
    return Reply(status, json.dumps(value, separators=(",", ":")).encode())


def error_reply(err: HttpError) -> Reply:
    return json_reply({"error": str(err)}, err.status)


@dataclasses.dataclass
class Route:
    method: str
    pattern: re.Pattern  # matched against the whole path as sent
    handler: Callable[[Request], Reply]


def route(method: str, pattern: str, handler: Callable[[Request], Reply]) -> Route:
    return Route(method, re.compile(pattern), handler)
