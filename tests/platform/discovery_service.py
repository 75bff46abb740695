"""The discovery service: the registry in which platform modules find each other.

Choices of this stand-in where the service's own behaviour is free:
- Registration ids are random unsigned 64-bit numbers with the top bit set, so every id a client
  receives lies beyond the signed 64-bit range and beyond exact doubles.
- Registering a name that is already registered replaces its entry under a fresh id.
- The registration body must be JSON (Content-Type application/json) with a non-empty "name" and
  a string "back_url"; the other text members default to "". An entry registered without a role
  model reports an empty one. "status" is always true.
- A heartbeat answers the entry; deregistering an unknown id answers 404, a non-numeric one 400.
- The list query filters by "type" (any of the values) and "has_front_url", orders by any entry
  key ("order_by", default "id"; "order_direction" asc or desc), then skips "offset" rows and
  keeps "limit" rows (0 or absent: all); "total" counts the rows before paging.
- /metrics exposes two gauges in Prometheus text format.
"""

import datetime
import secrets
import threading

from exchange import HttpError, Reply, Request, json_reply, route

STORAGE_MODULE = "file-storage"
_TEXT_KEYS = ("front_url", "back_url", "version", "name", "display_name", "type")
_EMPTY_ROLE_MODEL = {
    "name": [],
    "groups": [],
    "default_administrator_codes": [],
    "default_analytic_codes": [],
    "default_user_codes": [],
    "module_access": False,
}


def now_rfc3339() -> str:
    return datetime.datetime.now(datetime.timezone.utc).isoformat().replace("+00:00", "Z")


class Registry:
    def __init__(self, storage_url: str):
        self._storage_url = storage_url
        self._lock = threading.Lock()
        self._entries: dict[str, dict] = {}
        self._heartbeats = 0
        self.reset()
        self.routes = [
            route("POST", r"/api/module/v1/discovery", self._register),
            route("PUT", r"/api/module/v1/discovery/(?P<name>.*)", self._heartbeat),
            route("DELETE", r"/api/module/v1/discovery/(?P<id>.*)", self._deregister),
            route("GET", r"/api/v1/discovery", self._list),
            route("GET", r"/api/v1/discovery/(?P<name>.*)", self._look_up),
            route("GET", r"/metrics", self._metrics),
        ]

    def reset(self) -> None:
        """Back to the first state: only the storage module is registered."""
        with self._lock:
            self._entries.clear()
            self._heartbeats = 0
            self._add({"back_url": self._storage_url, "version": "1.0.0", "name": STORAGE_MODULE,
                       "display_name": "File storage", "type": "storage"}, None)

    def forget(self, name: str) -> bool:
        """Drops a registration behind its module's back, as a restarted registry would."""
        with self._lock:
            return self._entries.pop(name, None) is not None

    def _add(self, fields: dict, role_model: dict | None) -> dict:
        taken = {entry["id"] for entry in self._entries.values()}
        while (new_id := secrets.randbits(63) | 1 << 63) in taken:
            pass
        stamp = now_rfc3339()
        entry = {"id": new_id, **{key: fields.get(key, "") for key in _TEXT_KEYS}, "status": True,
                 "role_model": role_model or _EMPTY_ROLE_MODEL,
                 "create_date": stamp, "update_date": stamp}
        self._entries[entry["name"]] = entry
        return entry

    def _register(self, req: Request) -> Reply:
        if req.headers.get_content_type() != "application/json":
            raise HttpError(415, "registration must be application/json")
        body = req.read_json()
        if not isinstance(body, dict):
            raise HttpError(400, "registration must be a JSON object")
        for key in _TEXT_KEYS:
            if key in body and not isinstance(body[key], str):
                raise HttpError(400, f"{key} must be a string")
        if not body.get("name") or "back_url" not in body:
            raise HttpError(400, "registration needs name and back_url")
        role_model = body.get("role_model")
        if "role_model" in body and not isinstance(role_model, dict):
            raise HttpError(400, "role_model must be an object")
        with self._lock:
            entry = self._add(body, role_model)
        return json_reply({"uuid": entry["id"]})

    def _heartbeat(self, req: Request) -> Reply:
        with self._lock:
            entry = self._entries.get(req.params["name"])
            if entry is None:
                raise HttpError(404, f"module {req.params['name']!r} is not registered")
            entry["update_date"] = now_rfc3339()
            self._heartbeats += 1
            return json_reply(entry)

    def _deregister(self, req: Request) -> Reply:
        text = req.params["id"]
        if not text.isascii() or not text.isdigit() or int(text) >= 1 << 64:
            raise HttpError(400, f"registration id {text!r} is not an unsigned 64-bit number")
        with self._lock:
            for name, entry in self._entries.items():
                if entry["id"] == int(text):
                    return json_reply(self._entries.pop(name))
        raise HttpError(404, f"no registration {text}")

    def _look_up(self, req: Request) -> Reply:
        with self._lock:
            entry = self._entries.get(req.params["name"])
            if entry is None:
                raise HttpError(404, f"module {req.params['name']!r} is not registered")
            return json_reply(entry)

    def _list(self, req: Request) -> Reply:
        query = req.query
        order_by = _last(query, "order_by") or "id"
        direction = (_last(query, "order_direction") or "asc").lower()
        if order_by not in ("id", *_TEXT_KEYS, "create_date", "update_date"):
            raise HttpError(400, f"cannot order by {order_by!r}")
        if direction not in ("asc", "desc"):
            raise HttpError(400, f"order_direction {direction!r} is neither asc nor desc")
        has_front_url = _last(query, "has_front_url")
        if has_front_url not in (None, "true", "false"):
            raise HttpError(400, "has_front_url must be true or false")
        offset, limit = _count(query, "offset"), _count(query, "limit")
        with self._lock:
            rows = [entry for entry in self._entries.values()
                    if ("type" not in query or entry["type"] in query["type"])
                    and has_front_url in (None, str(entry["front_url"] != "").lower())]
        rows.sort(key=lambda entry: entry[order_by], reverse=direction == "desc")
        page = rows[offset:offset + limit] if limit else rows[offset:]
        return json_reply({"rows": page, "total": len(rows)})

    def _metrics(self, req: Request) -> Reply:
        with self._lock:
            modules, beats = len(self._entries), self._heartbeats
        text = ("# HELP discovery_registered_modules Modules registered now.\n"
                "# TYPE discovery_registered_modules gauge\n"
                f"discovery_registered_modules {modules}\n"
                "# HELP discovery_heartbeats Heartbeats received since the last reset.\n"
                "# TYPE discovery_heartbeats gauge\n"
                f"discovery_heartbeats {beats}\n")
        return Reply(200, text.encode(), "text/plain; version=0.0.4; charset=utf-8")


def _last(query: dict[str, list[str]], key: str) -> str | None:
    return query[key][-1] if key in query else None


def _count(query: dict[str, list[str]], key: str) -> int:
    text = _last(query, key) or "0"
    if not text.isascii() or not text.isdigit():
        raise HttpError(400, f"{key} must be a non-negative integer")
    return int(text)
