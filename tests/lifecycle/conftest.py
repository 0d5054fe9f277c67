"""Scenarios of a whole program's life (exit with threads inside, cyclic
garbage, deep chains, finalisers that use their container), each run in a
fresh interpreter: a crash, an abort or a hang fails the test, not the run.
The children inherit the environment, so under scripts/sanitize.sh they run
with the sanitizer runtimes too."""

import os
import subprocess
import sys
import textwrap

import pytest

# Generous for a loaded two-core machine under the sanitizers.
CHILD_TIMEOUT = 120


def run_child(script, *args, env=None, timeout=CHILD_TIMEOUT):
    """Runs `script` in a fresh interpreter, with `env` added to the
    environment; fails unless it exits cleanly (status 0, no fatal error)
    within `timeout` seconds and returns what it printed."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        cwd="/",
        env={**os.environ, **(env or {})},
    )
    # An undefined-behaviour report names no sanitizer, and one made as the process exits may
    # not change its status.
    fatal = [
        word
        for word in ("Fatal Python error", "FATAL", "Sanitizer", "runtime error:")
        if word in result.stderr
    ]
    assert result.returncode == 0 and not fatal, (
        f"exit status {result.returncode}\n{result.stderr[-3000:]}"
    )
    return result.stdout


@pytest.fixture
def child():
    return run_child
