"""The file storage service: documents kept as plain files in one folder.

Choices of this stand-in where the service's own behaviour is free:
- A file's id is its path inside the documents folder, so ids may name files in sub-folders.
  Uploads are stored under a fresh UUID. An id that leads out of the folder (dot segments, an
  absolute path, a symbolic link pointing outside) is answered 404, like a missing file.
- Downloads need the query "zip" set to "true" or "false" (400 otherwise); with "true" the file
  comes packed alone in a deflated zip archive, its entry named after the file.
- Operations made on a module's behalf need a non-empty "Module-Name" header and an
  "Authentication" header (400 without them). An empty Authentication is accepted; a non-empty
  one must be Base64 of a JSON object (401 otherwise).
- The meta data of a file (original name, bucket, lifetime) is kept in memory. A file that was not
  uploaded here reports its own name, no bucket and no lifetime; create_date is its modification
  time. Lifetimes are recorded and never enforced.
- Static storage is the sub-folder "static". move-to-static/{path} moves the stored file named by
  the body's "file_name" to static/{path}/, where the static download finds it by the
  relative_path of the answer (relative to "static").
- save-to-bucket puts a file into the one bucket, "default", and makes it permanent.
- unpack extracts a zip archive into a fresh folder and answers that folder (is_directory true);
  a file that is no zip archive is 400.
- Every operation apart from the two downloads and the health check answers the file's meta data.
"""

import base64
import datetime
import json
import os
import re
import shutil
import tempfile
import threading
import uuid
import zipfile

from bodies import MultipartError, MultipartReader
from exchange import HttpError, Reply, Request, json_reply, route

_MAX_FIELD = 64 << 10


class Storage:
    def __init__(self, documents: str):
        self.root = os.path.realpath(documents)
        self.static_root = os.path.join(self.root, "static")
        self._lock = threading.Lock()
        self._meta: dict[str, dict] = {}  # by real path
        self.routes = [
            route("GET", r"/api/health-check", lambda req: json_reply({"status": "ok"})),
            route("GET", r"/api/module/v1/storage/(?P<id>.*)", _identified(self._download)),
            route("DELETE", r"/api/module/v1/storage/(?P<id>.*)", _identified(self._delete)),
            route("GET", r"/api/module/v1/storage-meta/(?P<id>.*)", _identified(self._file_info)),
            route("GET", r"/api/module/v1/static/(?P<path>.*)", _identified(self._download_static)),
            route("POST", r"/api/module/v1/storage/make-permanent/(?P<id>.*)",
                  _identified(self._make_permanent)),
            route("POST", r"/api/module/v1/storage/make-temporary/(?P<id>.*)",
                  _identified(self._make_temporary)),
            route("POST", r"/api/module/v1/storage/move-to-static/(?P<path>.*)",
                  _identified(self._move_to_static)),
            route("POST", r"/api/module/v1/storage/save-to-bucket/(?P<id>.*)",
                  _identified(self._save_to_bucket)),
            route("POST", r"/api/module/v1/storage/unpack/(?P<id>.*)", _identified(self._unpack)),
            route("PUT", r"/api/module/v1/persistent-storage",
                  _identified(lambda req: self._upload(req, temporary=False))),
            route("PUT", r"/api/module/v1/storage", lambda req: self._upload(req, temporary=True)),
        ]

    def _locate(self, name: str, base: str | None = None, directory_ok: bool = False) -> str:
        base = base or self.root
        if "\0" in name:
            raise HttpError(404, "no such file")
        path = os.path.realpath(os.path.join(base, name))
        inside = path != base and os.path.commonpath([base, path]) == base
        if not inside or not (os.path.isfile(path) or directory_ok and os.path.isdir(path)):
            raise HttpError(404, f"no file {name!r}")
        return path

    def _meta_of(self, path: str) -> dict:
        in_static = os.path.commonpath([self.static_root, path]) == self.static_root
        extra = self._meta.get(path, {})
        modified = datetime.datetime.fromtimestamp(os.stat(path).st_mtime, datetime.timezone.utc)
        return {
            "relative_path": os.path.relpath(path, self.static_root if in_static else self.root),
            "name": os.path.basename(path),
            "original_name": extra.get("original_name", os.path.basename(path)),
            "bucket_name": extra.get("bucket_name", ""),
            "is_directory": os.path.isdir(path),
            "create_date": modified.isoformat().replace("+00:00", "Z"),
            "is_temporary": extra.get("is_temporary", False),
            "time_to_live_nanoseconds": extra.get("time_to_live_nanoseconds", 0),
        }

    def _update(self, path: str, **changes) -> Reply:
        with self._lock:
            if changes:
                self._meta.setdefault(path, {}).update(changes)
            return json_reply(self._meta_of(path))

    def _download(self, req: Request) -> Reply:
        return _file_reply(self._locate(req.params["id"]), _zip_flag(req))

    def _download_static(self, req: Request) -> Reply:
        return _file_reply(self._locate(req.params["path"], self.static_root), _zip_flag(req))

    def _file_info(self, req: Request) -> Reply:
        return self._update(self._locate(req.params["id"], directory_ok=True))

    def _delete(self, req: Request) -> Reply:
        path = self._locate(req.params["id"], directory_ok=True)
        with self._lock:
            reply = json_reply(self._meta_of(path))
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
            self._meta.pop(path, None)
        return reply

    def _make_permanent(self, req: Request) -> Reply:
        path = self._locate(req.params["id"], directory_ok=True)
        return self._update(path, is_temporary=False, time_to_live_nanoseconds=0)

    def _make_temporary(self, req: Request) -> Reply:
        path = self._locate(req.params["id"], directory_ok=True)
        if req.headers.get_content_type() != "application/json":
            raise HttpError(415, "make-temporary takes application/json")
        body = req.read_json()
        lifetime = body.get("TimeToLiveNanoseconds") if isinstance(body, dict) else None
        if type(lifetime) is not int or not 0 < lifetime < 1 << 63:
            raise HttpError(400, 'body needs "TimeToLiveNanoseconds", a positive 64-bit integer')
        return self._update(path, is_temporary=True, time_to_live_nanoseconds=lifetime)

    def _move_to_static(self, req: Request) -> Reply:
        body = req.read_json()
        if not isinstance(body, dict) or not isinstance(body.get("file_name"), str):
            raise HttpError(400, 'body needs "file_name", the id of a stored file')
        source = self._locate(body["file_name"])
        folder = os.path.realpath(os.path.join(self.static_root, req.params["path"]))
        if os.path.commonpath([self.static_root, folder]) != self.static_root:
            raise HttpError(400, "static path leads out of static storage")
        target = os.path.join(folder, os.path.basename(source))
        os.makedirs(folder, exist_ok=True)
        with self._lock:
            os.replace(source, target)
            self._meta[target] = self._meta.pop(source, {})
        return self._update(target, bucket_name=str(body.get("bucket_name", "")))

    def _save_to_bucket(self, req: Request) -> Reply:
        path = self._locate(req.params["id"])
        return self._update(path, bucket_name="default", is_temporary=False,
                            time_to_live_nanoseconds=0)

    def _unpack(self, req: Request) -> Reply:
        source = self._locate(req.params["id"])
        folder = os.path.join(self.root, str(uuid.uuid4()))
        try:
            with zipfile.ZipFile(source) as archive:
                archive.extractall(folder)  # extractall keeps member names inside the folder
        except zipfile.BadZipFile as err:
            shutil.rmtree(folder, ignore_errors=True)
            raise HttpError(400, f"not a zip archive: {err}") from err
        return self._update(folder, original_name=os.path.basename(source))

    def _upload(self, req: Request, temporary: bool) -> Reply:
        boundary = req.headers.get_param("boundary")
        if req.headers.get_content_type() != "multipart/form-data" or not isinstance(boundary, str):
            raise HttpError(400, "upload must be multipart/form-data with a boundary")
        path = os.path.join(self.root, str(uuid.uuid4()))
        original, fields = None, {}
        try:
            for part in MultipartReader(req.body.read, boundary).parts():
                if part.name == "file" and part.filename is not None and original is None:
                    with open(path, "xb") as out:
                        for chunk in part.chunks:
                            out.write(chunk)
                    original = part.filename
                else:
                    fields[part.name] = part.read_small(_MAX_FIELD)
            if original is None:
                raise MultipartError('no file part named "file"')
            lifetime = _lifetime(fields) if temporary else 0
        except MultipartError as err:
            _remove(path)
            raise HttpError(400, str(err)) from err
        except BaseException:
            _remove(path)
            raise
        return self._update(path, original_name=original, is_temporary=temporary,
                            time_to_live_nanoseconds=lifetime)


def _identified(handler):
    """Wraps an operation that a module makes on a user's behalf."""

    def checked(req: Request) -> Reply:
        if not req.headers.get("Module-Name"):
            raise HttpError(400, "missing Module-Name header")
        identity = req.headers.get("Authentication")
        if identity is None:
            raise HttpError(400, "missing Authentication header")
        if identity and not _is_json_object_in_base64(identity):
            raise HttpError(401, "Authentication is not Base64 of a JSON object")
        return handler(req)

    return checked


def _is_json_object_in_base64(text: str) -> bool:
    try:
        return isinstance(json.loads(base64.b64decode(text, validate=True)), dict)
    except ValueError:  # bad Base64, bad UTF-8 and bad JSON alike
        return False


def _zip_flag(req: Request) -> bool:
    values = req.query.get("zip")
    if values is None or values[-1] not in ("true", "false"):
        raise HttpError(400, 'query "zip" must be true or false')
    return values[-1] == "true"


def _file_reply(path: str, packed: bool) -> Reply:
    if not packed:
        return Reply(200, open(path, "rb"), "application/octet-stream")
    archive = tempfile.TemporaryFile()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as packer:
        packer.write(path, os.path.basename(path))
    return Reply(200, archive, "application/zip")


def _lifetime(fields: dict[str, bytes]) -> int:
    text = fields.get("time_to_live_nanoseconds", b"")
    if not re.fullmatch(rb"[0-9]{1,19}", text) or int(text) >= 1 << 63:
        raise MultipartError('form field "time_to_live_nanoseconds" must be a 64-bit decimal')
    return int(text)


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
