"""Request bodies read as they arrive: the transfer framing and multipart/form-data.

Uploads can be larger than what a test machine wants to hold, and our client streams them with
chunked coding, so neither layer ever keeps more than one block of the body in memory.
"""

import email.message
import email.utils
import re

from exchange import HttpError

BLOCK = 1 << 20
_MAX_LINE = 1024
_MAX_TRAILER_LINES = 100
_MAX_PART_HEADER = 16 << 10


class BodyReader:
    """The body of one request, undone from Content-Length or chunked framing."""

    def __init__(self, rfile, headers: email.message.Message):
        self._rfile = rfile
        self.size = 0  # body bytes read so far, framing excluded
        coding = headers.get("Transfer-Encoding", "").strip().lower()
        length = headers.get("Content-Length", "0").strip()
        if coding and coding != "chunked":
            raise HttpError(501, f"transfer coding {coding!r} is not supported")
        if not coding and not re.fullmatch(r"[0-9]{1,18}", length):
            raise HttpError(400, f"bad Content-Length {length!r}")
        self._chunked = bool(coding)
        self._left = 0 if self._chunked else int(length)  # bytes left in the current chunk
        self.done = not self._chunked and self._left == 0

    def read(self, n: int = BLOCK) -> bytes:
        """Up to n bytes of the body; b"" once it has ended."""
        if self.done:
            return b""
        if self._left == 0:  # only reached in chunked framing
            self._left = self._chunk_size()
            if self._left == 0:
                self._skip_trailer()
                self.done = True
                return b""
        data = self._rfile.read(min(n, self._left))
        if not data:
            raise ConnectionError("the client went away inside the body")
        self._left -= len(data)
        self.size += len(data)
        if self._left == 0:
            if self._chunked:
                self._expect(b"\r\n")
            else:
                self.done = True
        return data

    def read_all(self, limit: int) -> bytes:
        parts, total = [], 0
        while data := self.read():
            total += len(data)
            if total > limit:
                raise HttpError(413, f"body larger than {limit} bytes")
            parts.append(data)
        return b"".join(parts)

    def drain(self) -> None:
        while self.read():
            pass

    def _line(self) -> bytes:
        line = self._rfile.readline(_MAX_LINE)
        if not line:
            raise ConnectionError("the client went away inside the body")
        if not line.endswith(b"\n"):
            raise HttpError(400, "chunk framing line too long")
        return line

    def _chunk_size(self) -> int:
        size = self._line().split(b";", 1)[0].strip()  # chunk extensions are ignored
        if not re.fullmatch(rb"[0-9A-Fa-f]{1,15}", size):
            raise HttpError(400, f"bad chunk size {size!r}")
        return int(size, 16)

    def _skip_trailer(self) -> None:
        for _ in range(_MAX_TRAILER_LINES):
            if self._line() in (b"\r\n", b"\n"):
                return
        raise HttpError(400, "chunked trailer too long")

    def _expect(self, text: bytes) -> None:
        if self._rfile.read(len(text)) != text:
            raise HttpError(400, "chunk data not followed by CRLF")


class MultipartError(ValueError):
    pass


class Part:
    """One part of a form; its content must be read (or skipped) before the next part."""

    def __init__(self, headers: email.message.Message, chunks):
        self.name = _param(headers, "name")
        self.filename = _param(headers, "filename")
        self.content_type = headers.get("Content-Type")
        self.chunks = chunks  # iterator of bytes

    def read_small(self, limit: int) -> bytes:
        data = b""
        for chunk in self.chunks:
            data += chunk
            if len(data) > limit:
                raise MultipartError(f"form field {self.name!r} larger than {limit} bytes")
        return data


class MultipartReader:
    """Splits a multipart/form-data stream into parts without holding more than one block."""

    def __init__(self, read, boundary: str):
        self._read = read
        self._delimiter = b"\r\n--" + boundary.encode("latin-1")
        self._buf = b"\r\n"  # so that the first boundary, at the very start, matches like the rest

    def parts(self):
        for _ in self._until_delimiter():  # the preamble
            pass
        while True:
            after = self._take(2)
            if after == b"--":
                return  # the epilogue is left for the caller to drain
            if after != b"\r\n":
                raise MultipartError("boundary not followed by CRLF or --")
            chunks = self._until_delimiter()
            yield Part(self._part_headers(), chunks)
            for _ in chunks:  # whatever the caller left unread
                pass

    def _fill(self) -> None:
        data = self._read(BLOCK)
        if not data:
            raise MultipartError("body ends before the closing boundary")
        self._buf += data

    def _take(self, n: int) -> bytes:
        while len(self._buf) < n:
            self._fill()
        taken, self._buf = self._buf[:n], self._buf[n:]
        return taken

    def _until_delimiter(self):
        keep = len(self._delimiter) - 1  # a delimiter may straddle two blocks
        while True:
            found = self._buf.find(self._delimiter)
            if found >= 0:
                chunk, self._buf = self._buf[:found], self._buf[found + len(self._delimiter):]
                if chunk:
                    yield chunk
                return
            if len(self._buf) > keep:
                chunk, self._buf = self._buf[:-keep], self._buf[-keep:]
                yield chunk
            self._fill()

    def _part_headers(self) -> email.message.Message:
        while len(self._buf) < 2:
            self._fill()
        if self._buf.startswith(b"\r\n"):  # a part without headers
            raw = b""
        else:
            while (end := self._buf.find(b"\r\n\r\n")) < 0:
                if len(self._buf) > _MAX_PART_HEADER:
                    raise MultipartError("part header too long")
                self._fill()
            raw = self._take(end + 2)[:-2]
        self._take(2)
        headers = email.message.Message()
        for line in raw.decode("utf-8", "replace").split("\r\n"):
            name, colon, value = line.partition(":")
            if not colon:
                raise MultipartError(f"bad part header line {line!r}")
            headers[name.strip()] = value.strip()
        return headers


def _param(headers: email.message.Message, key: str) -> str | None:
    value = headers.get_param(key, header="content-disposition")
    return None if value is None else email.utils.collapse_rfc2231_value(value)
