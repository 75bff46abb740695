"""The include check: a planted upward include or a package cycle fails it; the tree passes."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_layers.py"


def check(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


def plant(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def test_this_tree_keeps_its_layers():
    result = check(ROOT)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("files, complaint", [
    ({"lib/log/a.h": '#include "tools/x/b.h"\n', "tools/x/b.h": ""},
     "lib/log/a.h: includes tools/x/b.h from a higher layer"),
    ({"tools/a/a.cpp": '#include "config/config.h"\n', "config/config.h": ""},
     "tools/a/a.cpp: includes config/config.h from a higher layer"),
    ({"internal/x/x_test.cpp": '#include "api/http/y.h"\n', "api/http/y.h": ""},
     "internal/x/x_test.cpp: includes api/http/y.h from a higher layer"),
    ({"tools/a/a.h": '#include "tools/b/b.h"\n', "tools/b/b.h": '#include "tools/a/a.h"\n'},
     "packages include each other: tools/a <-> tools/b"),
    ({"misc/a.h": ""}, "folder 'misc' has no layer"),
    # The files at the root of a layer's folder are one package like any other.
    ({"tools/get.h": '#include "tools/logging/log.h"\n',
      "tools/logging/log.h": '#include "tools/backoff.h"\n', "tools/backoff.h": ""},
     "packages include each other: tools <-> tools/logging"),
    ({"lib/http/server.cpp": '#include "lib/http/testing/recorder.h"\n',
      "lib/http/testing/recorder.h": ""},
     "lib/http/server.cpp: includes lib/http/testing/recorder.h, a test double"),
])
def test_planted_breaks_fail(tmp_path, files, complaint):
    plant(tmp_path, files)
    result = check(tmp_path)
    assert result.returncode == 1
    assert complaint in result.stderr


def test_downward_includes_and_the_composition_root_pass(tmp_path):
    plant(tmp_path, {
        "base/error.h": "",
        "lib/http/server.h": '#include "base/error.h"\n#include <vector>\n',
        "api/http/server.h": '#include "lib/http/server.h"\n',
        "internal/di/injector.cpp": '#include "api/http/server.h"\n',
        "main.cpp": '#include "api/http/server.h"\n#include "generated/version.h"\n',
        "tests/e2e/helper.cpp": '#include "main.h"\n',
        # A package's test doubles belong to it: its tests use them, and they use the package.
        "lib/http/writer.h": "",
        "lib/http/testing/recorder.h": '#include "lib/http/writer.h"\n',
        "lib/http/router_test.cpp": '#include "lib/http/testing/recorder.h"\n',
        "api/http/handler_test.cpp": '#include "lib/http/testing/recorder.h"\n',
    })
    result = check(tmp_path)
    assert result.returncode == 0, result.stderr
