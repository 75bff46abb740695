"""The HTTP front against the running service: health, routing, request log, limits, metrics,
the API document and the lifecycle of the server."""

import gzip
import os
import pathlib
import re
import signal
import subprocess

import requests

from conftest import ROOT

TRACE_ID = "0af7651916cd43dd8448eb211c80319c"
TRACEPARENT = f"00-{TRACE_ID}-b7ad6b7169203331-01"


def log_lines(svc, fragment):
    return [line for line in svc.output().splitlines() if fragment in line]


def test_health_check_answers_version_and_is_not_logged(service):
    svc = service()
    response = requests.get(f"{svc.base}/api/health-check")
    assert response.status_code == 200
    assert response.headers["Content-Type"] == "application/json; charset=utf-8"
    assert response.text == '{"version":"2.7.1","success":1}'
    requests.get(f"{svc.base}/api/health-check?x=1")
    requests.get(f"{svc.base}/nope")
    svc.wait_for_output("Path=/nope")
    [line] = log_lines(svc, "incoming request")  # the health checks left no line
    assert "Path=/nope" in line


def test_process_metrics_first_call_has_no_cpu_share(service):
    svc = service()
    first = requests.get(f"{svc.base}/api/v1/metrics").json()
    assert first["cpu"] == 0
    assert 0 < first["memory"] < 100


def test_unknown_paths_methods_and_trailing_slashes(service):
    svc = service()
    for method, path in [("GET", "/nope"), ("POST", "/api/health-check"), ("PUT", "/api/v1/metrics")]:
        response = requests.request(method, svc.base + path, allow_redirects=False)
        assert (response.status_code, response.text) == (404, "404 page not found"), path
    redirect = requests.get(f"{svc.base}/api/health-check/?a=1", allow_redirects=False)
    assert redirect.status_code == 301
    assert redirect.headers["Location"] == "/api/health-check?a=1"
    line = svc.wait_for_output("Path=/nope\"")
    assert re.search(r'logLevel=info message="incoming request \| StatusCode=404 \| Method=GET \| '
                     r'Path=/nope"', line)


def test_request_log_carries_the_callers_trace(service):
    svc = service()
    requests.get(f"{svc.base}/nope?q=1", headers={"traceparent": TRACEPARENT})
    out = svc.wait_for_output("Path=/nope?q=1")
    [line] = [line for line in out.splitlines() if "Path=/nope?q=1" in line]
    assert line.endswith(f"traceId={TRACE_ID}")


def test_header_over_the_limit_gets_431(service):
    svc = service()
    too_big = requests.get(f"{svc.base}/api/health-check", headers={"X-Big": "a" * (1 << 20)})
    assert too_big.status_code == 431
    svc2 = service(ZENTAVORIX_PLUGIN_JSON_HTTP_MAX_HEADER_SIZE="2")
    fits = requests.get(f"{svc2.base}/api/health-check", headers={"X-Big": "a" * (1 << 20)})
    assert fits.status_code == 200


def test_metrics_exposition_is_valid_and_has_exemplars(service, tmp_path):
    svc = service()
    requests.post(f"{svc.base}/nope", headers={"traceparent": TRACEPARENT})
    requests.get(f"{svc.base}/api/health-check", headers={"Get": "x"})
    text = requests.get(f"{svc.base}/metrics_v2")
    assert text.status_code == 200
    assert text.headers["Content-Type"].startswith("text/plain; version=0.0.4")
    (tmp_path / "metrics.txt").write_text(text.text)
    check = subprocess.run(["promtool", "check", "metrics"], input=text.text, capture_output=True,
                           text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert re.search(r'http_requests_total\{code="404",method="post",path="",service="file-json"\} 1',
                     text.text)
    assert re.search(r'process_resident_memory_bytes\{service="file-json"\} \d', text.text)

    open_metrics = requests.get(f"{svc.base}/metrics_v2",
                                headers={"Accept": "application/openmetrics-text; version=1.0.0",
                                         "Accept-Encoding": "gzip"}, stream=True)
    assert open_metrics.headers["Content-Type"].startswith("application/openmetrics-text")
    body = open_metrics.raw.read()
    if open_metrics.headers.get("Content-Encoding") == "gzip":
        body = gzip.decompress(body)
    body = body.decode()
    from prometheus_client.openmetrics.parser import text_string_to_metric_families
    families = {f.name: f for f in text_string_to_metric_families(body)}
    exemplars = [s.exemplar for s in families["http_requests"].samples
                 if s.labels.get("code") == "404" and s.exemplar]
    assert exemplars and exemplars[0].labels == {"traceID": TRACE_ID}


def test_api_document_and_browser(service):
    svc = service()
    doc = requests.get(f"{svc.base}/swagger/doc.json")
    assert doc.status_code == 200
    document = doc.json()
    assert document["swagger"] == "2.0"
    assert document["info"]["title"] == "" and document["schemes"] == []
    index = requests.get(f"{svc.base}/swagger/index.html")
    assert index.status_code == 200 and "text/html" in index.headers["Content-Type"]
    assert requests.post(f"{svc.base}/swagger/index.html").status_code == 404


def test_sigterm_stops_gracefully(service):
    svc = service()
    requests.get(f"{svc.base}/api/health-check")
    svc.proc.send_signal(signal.SIGTERM)
    code, out, err = svc.finish(timeout=30)
    assert code == 0, err
    assert 'message="HTTP server listening on 127.0.0.1:' in out
    assert re.search(r'logLevel=error message="HttpServer Start ListenAndServe failed: '
                     r'http: Server closed"', out)
    assert 'termination hook \\"httpServer\\" (order 2) finished' in out


def test_browser_renders_every_operation(service, binary):
    """The API browser, in headless Chromium, shows every operation of the document."""
    node_modules = pathlib.Path(binary).parent / "docs" / "node-tools" / "node_modules"
    svc = service()
    result = subprocess.run(
        ["node", str(ROOT / "tests" / "browser" / "render_swagger.js"), svc.base],
        env={**os.environ, "NODE_PATH": str(node_modules)},
        capture_output=True, text=True, timeout=180)
    assert result.returncode == 0, result.stdout + result.stderr
