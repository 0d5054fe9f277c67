"""`morvane analyze` on several files: worker processes, filters, skipped folders, stdin."""

import json
import multiprocessing
import os
import signal
import subprocess
import sys
import time

import pytest

from morvane.cli import analysis
from morvane.cli.analysis import NEWER_SYNTAX_HINT
from morvane.cli.sources import Target

# Files of every kind of outcome, several functions each, so that workers finish out of order.
TREE = {
    "proj/a.py": "".join(f"def a{n}(xs):\n    return [x * {n} for x in xs]\n\n" for n in range(40)),
    "proj/b.py": "def broken(:\n    pass\n",
    "proj/c.py": "import numpy as np\n\ndef c(m):\n    return np.linalg.norm(np.array(m))\n",
    "proj/d/e.py": "class E:\n    def items(self):\n        return list(dict(self.pairs))\n",
    "proj/latin.py": b"def f():\n    return '\xe9'\n",
    "proj/z.py": "def lock_step():\n    global state\n    with mutex, lock:\n        state += 1\n",
}


@pytest.fixture
def project(write):
    for name, content in TREE.items():
        write(name, content)
    return "proj"


@pytest.mark.parametrize(
    "options",
    [
        [],
        ["--json"],
        ["--sort", "memory"],
        ["--json", "--sort", "cpu", "--reverse"],
        ["--pattern", "MIXED", "--pattern", "numpy_vectorized"],
    ],
)
def test_the_output_is_the_same_whatever_the_number_of_processes(morvane, project, options):
    results = [
        morvane("analyze", "--no-gpu", "--jobs", jobs, *options, project, "missing.py")
        for jobs in ("1", "2", "3")
    ]

    first = results[0]
    assert first.status == 1
    assert first.error_lines == [
        f"morvane: error: proj/b.py:1: cannot parse: invalid syntax{NEWER_SYNTAX_HINT}",
        "morvane: error: proj/latin.py: cannot decode: "
        + first.error_lines[1].split("cannot decode: ")[1],
        "morvane: error: missing.py: no such file or directory",
    ]
    for other in results[1:]:
        assert (other.status, other.out, other.error_lines) == (1, first.out, first.error_lines)


def test_json_lists_functions_in_file_order_with_the_intensities(morvane, project):
    result = morvane("analyze", "--no-gpu", "--json", "--jobs", "2", project)

    document = result.json()
    names = [entry["name"] for entry in document["functions"]]
    # A folder's files come before its subfolders.
    assert names == [f"a{n}" for n in range(40)] + ["c", "lock_step", "E.items"]
    norm = document["functions"][40]
    # One CPU indicator of 15 (linalg), one memory indicator of 10 (array).
    assert (norm["pattern"], norm["cpu_intensity"], norm["memory_intensity"]) == (
        "NUMPY_VECTORIZED",
        pytest.approx(1 / 15),
        pytest.approx(0.1),
    )
    assert [error["path"] for error in document["errors"]] == ["proj/b.py", "proj/latin.py"]


def test_pattern_keeps_only_those_patterns_and_the_summary_counts_them(morvane, project):
    result = morvane("analyze", "--no-gpu", "--pattern", "sequential", project)

    assert [row.split()[1] for row in result.out.splitlines()[2:]] == ["lock_step"]
    assert result.summary.startswith("morvane: 4 files, 1 function (SEQUENTIAL 1), 2 errors, ")


def test_quiet_leaves_out_the_summary_but_not_the_errors(morvane, project):
    result = morvane("analyze", "--quiet", project)

    assert result.err.splitlines() == result.error_lines
    assert len(result.error_lines) == 2


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("BOGUS", "argument --pattern: expected one of MIXED, CPU_INTENSIVE, "),
        ("0", "argument -j/--jobs: expected a whole number of at least 1, got '0'"),
    ],
)
def test_bad_pattern_or_jobs_is_a_usage_mistake(morvane, text, message):
    option = "--pattern" if text == "BOGUS" else "--jobs"

    result = morvane("analyze", option, text, "x.py")

    assert result.status == 2
    assert result.err.startswith(f"morvane analyze: error: {message}")


def test_folders_that_are_not_the_projects_code_are_skipped_unless_named(morvane, write):
    write("app/main.py", "def main():\n    pass\n")
    for folder in (".git", ".tox", ".nox", "build", "__pycache__", "node_modules", "env"):
        write(f"app/{folder}/skipped.py", "def skipped():\n    pass\n")
    write("app/env/pyvenv.cfg", "home = /usr/bin\n")

    def functions(*paths):
        return [line.split()[:2] for line in morvane("analyze", *paths).out.splitlines()[2:]]

    assert functions("app") == [["app/main.py:1", "main"]]
    write("app/build/__init__.py", "")  # a package named build is code
    assert functions("app") == [["app/main.py:1", "main"], ["app/build/skipped.py:1", "skipped"]]
    assert functions("app/.git", "app/env") == [
        ["app/.git/skipped.py:1", "skipped"],
        ["app/env/skipped.py:1", "skipped"],
    ]


@pytest.mark.parametrize(
    ("patterns", "absolute"),
    [
        (["b.py", "proj/d", "l*"], False),
        # Spelt with a leading ./, or relative to the folder named by an absolute path.
        (["./proj/b.py", "./proj/d/*", "proj/l*"], False),
        (["b.py", "d/*", "./latin.py"], True),
    ],
)
def test_exclude_leaves_out_matching_files_and_folders(
    morvane, project, tmp_path, patterns, absolute
):
    folder = str(tmp_path / project) if absolute else project
    options = [option for pattern in patterns for option in ("--exclude", pattern)]

    result = morvane("analyze", "--json", *options, folder)

    document = result.json()
    assert result.status == 0
    assert {entry["path"] for entry in document["functions"]} == {
        os.path.join(folder, name) for name in ("a.py", "c.py", "z.py")
    }


def test_a_dash_reads_one_source_from_standard_input(morvane, write):
    write("good.py", "def from_file():\n    pass\n")
    source = "# -*- coding: utf-8 -*-\ndef from_stdin():\n    return [x for x in y]\n"

    result = morvane("analyze", "--json", "-", "good.py", "-", stdin=source)

    entries = [(entry["path"], entry["name"]) for entry in result.json()["functions"]]
    assert entries == [("<stdin>", "from_stdin"), ("good.py", "from_file")]
    assert result.json()["functions"][0]["parallelization"] == pytest.approx(0.2)


def test_json_without_functions_is_still_a_document(morvane, write):
    write("constants.py", "LIMIT = 10\n")

    result = morvane("analyze", "--json", "constants.py")

    assert json.loads(result.out)["functions"] == []


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize(
    ("group", "number", "expected"),
    [
        # As a terminal's Ctrl-C does: the whole process group.
        (True, signal.SIGINT, 130),
        # As a service manager or `kill` does: the parent alone, which ends its workers.
        (False, signal.SIGTERM, 143),
    ],
)
def test_an_interrupt_stops_the_workers_without_a_traceback(
    tmp_path, write, group, number, expected
):
    body = "".join(f"def f{n}(xs):\n    return [x for x in xs if x > {n}]\n\n" for n in range(300))
    for count in range(200):
        write(f"many/m{count:03}.py", body)
    # A file, not a pipe: workers left behind would hold a pipe open.
    errors = open(tmp_path / "errors", "wb")
    process = subprocess.Popen(
        [sys.executable, "-m", "morvane", "analyze", "--json", "--jobs", "2", "many"],
        cwd=tmp_path,
        stdout=subprocess.DEVNULL,
        stderr=errors,
        start_new_session=True,
        # A program started with SIGINT ignored (a background job of a shell without job
        # control) rightly keeps ignoring it; this one starts as a terminal's would.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        children = f"/proc/{process.pid}/task/{process.pid}/children"
        deadline = time.monotonic() + 60
        while not (workers := open(children).read().split()) and time.monotonic() < deadline:
            time.sleep(0.05)
        (os.killpg if group else os.kill)(process.pid, number)
        status = process.wait(timeout=60)
    finally:
        process.kill()
        errors.close()
    error = (tmp_path / "errors").read_text()

    assert "Traceback" not in error and "KeyboardInterrupt" not in error
    assert status == expected
    deadline = time.monotonic() + 10
    while any(os.path.exists(f"/proc/{pid}") for pid in workers) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert workers and not any(os.path.exists(f"/proc/{pid}") for pid in workers)


def test_an_unexpected_fault_with_one_file_is_that_files_error(monkeypatch, tmp_path):
    def broken(code):
        raise RuntimeError("scoring failed")

    monkeypatch.setattr(analysis.tavrin, "score_framework_patterns", broken)
    path = tmp_path / "f.py"
    path.write_text("def f():\n    pass\n")

    report = analysis.analyze_target(Target(str(path), "f.py"), analysis.Settings())

    assert report == ("f.py", [], ("cannot analyse: RuntimeError: scoring failed", None, None))


@pytest.mark.skipif(
    multiprocessing.get_start_method() != "fork", reason="the workers inherit the fault by fork"
)
@pytest.mark.parametrize("workers", ["1", "2"])
def test_a_worker_that_dies_is_one_error_and_the_others_are_analysed(tmp_path, write, workers):
    for name in ("a", "b", "c"):
        write(f"{name}.py", "def f():\n    pass\n")
    # The worker that reads b.py dies as a crash or the out-of-memory killer would end it.
    script = (
        "import os, sys\n"
        "from morvane.cli import analysis, main\n"
        "real = analysis.analyze_target\n"
        "def dying(target, **options):\n"
        "    if target.path == 'b.py':\n"
        "        os._exit(9)\n"
        "    return real(target, **options)\n"
        "analysis.analyze_target = dying\n"
        "import morvane.cli.analyze as command\n"
        "command.analyze_target = dying\n"
        f"sys.exit(main(['analyze', '-q', '--jobs', '{workers}', 'a.py', 'b.py', 'c.py']))\n"
    )

    done = subprocess.run(
        [sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=60
    )

    assert done.returncode == 1
    assert done.stderr == "morvane: error: b.py: the analysis crashed (exit status 9)\n"
    assert [line.split()[0] for line in done.stdout.splitlines()[2:]] == ["a.py:1", "c.py:1"]
