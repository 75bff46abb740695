"""The service as a platform module: registration with the discovery service (played by the
platform stand-in), the outbound request log, and withdrawal at termination."""

import json
import re
import signal
import sys
import urllib.request

import pytest

from conftest import ROOT

sys.path.insert(0, str(ROOT / "tests" / "platform"))
from stub import PlatformStub  # noqa: E402

REGISTER = "/api/module/v1/discovery"


@pytest.fixture
def platform(tmp_path):
    documents = tmp_path / "documents"
    documents.mkdir()
    with PlatformStub(documents) as stub:
        yield stub


def entry_of(platform, name):
    with urllib.request.urlopen(f"{platform.url}/api/v1/discovery/{name}", timeout=10) as answer:
        return json.load(answer)


def test_registers_logs_its_requests_and_withdraws_at_termination(service, platform):
    svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url,
                  ZENTAVORIX_PLUGIN_JSON_MODULE_BACK_URL="http://127.0.0.1:7777")
    svc.wait_for_output("plugin-service registry success")
    posted = platform.wait_for(method="POST", path=REGISTER)[0]
    assert posted["headers"]["Content-Type"] == "application/json"
    assert re.fullmatch(r"00-[0-9a-f]{32}-[0-9a-f]{16}-01", posted["headers"]["traceparent"])
    # The registration was confirmed by a look-up of the module itself.
    platform.wait_for(method="GET", path="/api/v1/discovery/file-json")
    entry = entry_of(platform, "file-json")
    assert {k: entry[k] for k in ("front_url", "back_url", "version", "name", "display_name",
                                  "type")} == {
        "front_url": "", "back_url": "http://127.0.0.1:7777", "version": "2.7.1",
        "name": "file-json", "display_name": "File-json", "type": "plugin_file"}

    svc.proc.send_signal(signal.SIGTERM)
    code, out, err = svc.finish(timeout=60)
    assert code == 0, err
    withdrawn = platform.wait_for(method="DELETE")[0]
    assert withdrawn["path"] == f"{REGISTER}/{entry['id']}"
    # One line per exchange with the platform.
    assert re.search(r'message="client request \| Duration=[^ ]+ \| Status=200 OK \| Method=POST '
                     rf'\| URL={re.escape(platform.url)}/api/module/v1/discovery"', out)
    assert f'Method=DELETE | URL={platform.url}/api/module/v1/discovery/{entry["id"]}' in out


def test_registration_is_retried_until_the_discovery_service_takes_it(service, platform):
    platform.add_fault(method="POST", path=REGISTER, status=500, body="busy", times=2)
    svc = service(ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=platform.url)
    svc.wait_for_output("plugin-service registry success", timeout=60)
    assert len(platform.requests(method="POST", path=REGISTER)) == 3
    out = svc.output()
    assert "Status=500 Internal Server Error | Method=POST" in out
    assert 'message="Retrying in 1s\\n"' in out


def test_termination_while_the_discovery_service_is_unreachable(service):
    svc = service()  # discovery.url points at a closed port
    svc.wait_for_output("tools discovery_client client Register Post failed")
    svc.proc.send_signal(signal.SIGTERM)
    code, out, err = svc.finish(timeout=60)
    assert code == 0, err
    assert "discovery_service service register BackoffRetry failed: tools sigmoidBackoff " \
           "BackoffRetry Done failed: context canceled" in out
    assert "plugin-service registry success" not in out
