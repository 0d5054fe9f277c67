"""`morvane --help` and `--version` start without the modules only the commands need."""

import subprocess
import sys

import pytest

# Extension modules, and the worker pool of `analyze`: each costs milliseconds to import.
HEAVY = {
    "morvane.memory.quillet",
    "morvane.memory.brantor",
    "morvane.native.sondrel",
    "morvane.plugins.analyzer.tavrin",
    "morvane.plugins.analyzer.keldmar",
    "multiprocessing",
    "concurrent.futures",
}


def imported_by(*args):
    """The modules `python -m morvane ARGS...` imports, as -X importtime lists them."""
    done = subprocess.run(
        [sys.executable, "-X", "importtime", "-m", "morvane", *args],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0
    lines = [line for line in done.stderr.splitlines() if line.startswith("import time:")]
    return {line.rsplit("|", 1)[1].strip() for line in lines[1:]}


@pytest.mark.parametrize("args", [("--version",), ("--help",)])
def test_version_and_help_import_no_extension_nor_worker_pool(args):
    assert imported_by(*args) & HEAVY == set()


def test_a_command_imports_what_it_needs_and_no_other_commands_modules():
    imported = imported_by("info", "--json")

    assert "morvane.native.sondrel" in imported
    assert imported & (HEAVY - {"morvane.native.sondrel"}) == set()
