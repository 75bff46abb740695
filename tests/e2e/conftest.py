"""Shared fixtures of the black-box tests: they run the built file-json binary."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def binary():
    path = pathlib.Path(os.environ.get("FILE_JSON_BIN", ROOT / "build" / "sanitize" / "file-json"))
    if not path.exists():
        pytest.fail(f"{path} is missing; build it with scripts/build.sh sanitize")
    return str(path)


@pytest.fixture
def run(binary, tmp_path):
    """Runs the binary in a scratch directory with none of our environment variables set."""

    def _run(*args, env=None, timeout=30):
        clean = {k: v for k, v in os.environ.items() if not k.startswith("ZENTAVORIX_")}
        clean.update(env or {})
        return subprocess.run(
            [binary, *args],
            cwd=tmp_path,
            env=clean,
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    return _run
