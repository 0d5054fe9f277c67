"""The `morvane` command as a whole: info, bench, help and the handling of usage mistakes."""

import json
import os
import platform
import subprocess
import sys
from pathlib import Path

import pytest

import morvane as morvane_package
from morvane.native import sondrel

RECORD_KEYS = list(sondrel.detect_capabilities())


@pytest.mark.parametrize("args", [(), ("info",)])
def test_info_prints_every_capability_aligned(morvane, args):
    result = morvane(*args)

    assert (result.status, result.err) == (0, "")
    lines = result.out.splitlines()
    assert [line.split()[0] for line in lines] == RECORD_KEYS
    # Values start in one column: after the longest key and two spaces.
    column = max(map(len, RECORD_KEYS)) + 2
    assert all(line[column - 2 : column] == "  " and line[column] != " " for line in lines)
    assert f"python_version{' ' * (column - 14)}{sondrel.detect_python_version()[0]}" in lines


def test_info_json_is_the_capability_record(morvane):
    result = morvane("info", "--json")

    assert result.status == 0
    record = result.json()
    assert list(record) == RECORD_KEYS
    assert record["detector"] == "native"
    assert record["physical_cores"] == sondrel.detect_physical_cores()


@pytest.mark.parametrize("args", [("bench", "--brief"), ("bench", "--brief", "--json")])
def test_bench_times_native_and_plain_python(morvane, args):
    result = morvane(*args)

    assert (result.status, result.err) == (0, "")
    if "--json" in args:
        document = result.json()
        assert document["python"] == platform.python_version()
        assert (document["unit"], document["repeats"]) == ("ns per call", 3)
        rows = document["benchmarks"]
        assert {"counter-increment", "tree"} <= {row["name"] for row in rows}
        assert all(row["native_ns"] > 0 and row["python_ns"] > 0 for row in rows)
        assert all(
            row["speedup"] == pytest.approx(row["python_ns"] / row["native_ns"]) for row in rows
        )
        assert all(row["operation"] and row["plain"] for row in rows)
    else:
        lines = result.out.splitlines()
        assert lines[0] == f"Python {platform.python_version()}, nanoseconds per call (best of 3)"
        assert lines[2].split()[:4] == ["OPERATION", "NATIVE", "ns", "PYTHON"]
        assert len(lines) > 5 and all(line.count("x") >= 1 for line in lines[4:])


def test_bench_runs_only_the_chosen_benchmarks(morvane):
    result = morvane("bench", "--brief", "--json", "--only", "tree", "--only", "stack")

    names = [row["name"] for row in result.json()["benchmarks"]]
    assert names == ["stack", "tree"]  # in the order of the table, not of the options


def test_version_is_the_packages(morvane):
    result = morvane("--version")

    assert (result.status, result.out) == (0, f"morvane {morvane_package.__version__}\n")


@pytest.mark.parametrize(
    ("args", "start"),
    [
        (("frobnicate",), "morvane: error: argument COMMAND: invalid choice: 'frobnicate'"),
        (("--bogus",), "morvane: error: unrecognized arguments: --bogus"),
        (("analyze",), "morvane analyze: error: the following arguments are required: PATH"),
        (("analyze", "--sort", "size", "x.py"), "morvane analyze: error: argument --sort"),
        (
            ("analyze", "--cpu-threshold", "high", "x.py"),
            "morvane analyze: error: argument --cpu-threshold: expected a number from 0 to 1",
        ),
        (("analyze", "--gpu-threshold", "1.5", "x.py"), "morvane analyze: error: argument"),
        (("analyze", "--memory-threshold", "nan", "x.py"), "morvane analyze: error: argument"),
        (
            ("analyze", "--compute-capability", "99999999999.0", "x.py"),
            "morvane analyze: error: argument --compute-capability: expected MAJOR.MINOR",
        ),
        (("analyze", "--gpu", "--no-gpu", "x.py"), "morvane analyze: error: argument --no-gpu"),
        (("info", "--jsn"), "morvane: error: unrecognized arguments: --jsn"),
        (("bench", "--only", "nothing"), "morvane bench: error: argument --only: invalid choice"),
    ],
)
def test_usage_mistakes_are_one_line(morvane, args, start):
    result = morvane(*args)

    assert result.status == 2
    assert result.out == ""
    assert len(result.error_lines) == 1
    assert result.error_lines[0].startswith(start)


@pytest.mark.parametrize("args", [("--help",), ("analyze", "--help"), ("bench", "-h")])
def test_help(morvane, args):
    result = morvane(*args)

    assert result.status == 0
    assert result.out.startswith("usage: morvane")


def test_console_script_runs_the_same_command(tmp_path):
    script = Path(sys.executable).with_name("morvane")
    if not script.exists():
        pytest.skip("the console script is not installed next to this interpreter")

    done = subprocess.run(
        [str(script), "info", "--json"], cwd=tmp_path, capture_output=True, text=True, timeout=60
    )

    assert done.returncode == 0
    assert list(json.loads(done.stdout)) == RECORD_KEYS
    assert os.access(script, os.X_OK)


def run_shell(tmp_path, command):
    """Runs `python -m morvane` through the shell, for redirections pytest cannot give."""
    done = subprocess.run(
        command.replace("MORVANE", f"'{sys.executable}' -m morvane"),
        shell=True,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
    )
    return done.returncode, done.stderr


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize(
    "args",
    [
        "analyze --quiet ok.py",
        "analyze --quiet --json ok.py",
        "info",
        "bench --brief --only tree",
        "--version",
        "analyze --help",
    ],
)
def test_output_that_cannot_be_written_is_one_error_line(tmp_path, args):
    (tmp_path / "ok.py").write_text("def f():\n    return 1\n")

    status, error = run_shell(tmp_path, f"MORVANE {args} > /dev/full")

    assert (status, error) == (1, "morvane: error: cannot write output: No space left on device\n")


@pytest.mark.skipif(sys.platform == "win32", reason="needs a POSIX shell")
@pytest.mark.parametrize(
    ("redirection", "message"),
    [
        (">&-", "cannot write output: standard output is closed"),
        ("<&-", "cannot read standard input: it is closed"),
        # Reading without end until memory runs out, under a cap on the address space, which
        # AddressSanitizer (preloaded by the sanitizer run) cannot start under.
        pytest.param(
            "< /dev/zero",
            "cannot read standard input: out of memory",
            marks=pytest.mark.skipif(
                "asan" in os.environ.get("LD_PRELOAD", ""),
                reason="AddressSanitizer needs more address space than the cap allows",
            ),
        ),
    ],
)
def test_standard_streams_that_fail_are_one_error_line(tmp_path, redirection, message):
    limit = "ulimit -v 1000000; " if "zero" in redirection else ""

    status, error = run_shell(tmp_path, f"{limit}MORVANE analyze - {redirection}")

    assert (status, error) == (1, f"morvane: error: {message}\n")
