import json
import re
import subprocess
import sys
import textwrap
from dataclasses import dataclass

import pytest


@dataclass
class Result:
    status: int
    out: str
    err: str

    def json(self):
        return json.loads(self.out)

    @property
    def error_lines(self):
        """The lines of the error stream, the summary line left out."""
        return [line for line in self.err.splitlines() if not SUMMARY.match(line)]

    @property
    def summary(self):
        (line,) = [line for line in self.err.splitlines() if SUMMARY.match(line)]
        return line


# The last line of `morvane analyze` on the error stream, unless --quiet.
SUMMARY = re.compile(r"morvane: \d+ files?, \d+ functions?( \(.*\))?, \d+ errors?, [0-9.]+ s$")


@pytest.fixture
def morvane(tmp_path):
    """Runs `python -m morvane ARGS...` in tmp_path, as a user would, and gives its result."""

    def run(*args, timeout=120, stdin=None):
        done = subprocess.run(
            [sys.executable, "-m", "morvane", *args],
            cwd=tmp_path,
            capture_output=True,
            text=True,
            timeout=timeout,
            input=stdin,
        )
        assert "Traceback" not in done.stderr
        return Result(done.returncode, done.stdout, done.stderr)

    return run


@pytest.fixture
def write(tmp_path):
    """Writes a file under tmp_path (text is dedented; bytes are written as they are)."""

    def put(name, content):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(textwrap.dedent(content), encoding="utf-8")
        return path

    return put
