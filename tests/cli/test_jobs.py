"""Work in worker processes: order, and a task that kills its worker."""

import os
import signal
import subprocess
import sys

import pytest

from morvane.cli import jobs

CRASHING = 7


def square_or_crash(number):
    if number == CRASHING:
        os.kill(os.getpid(), signal.SIGKILL)  # as the out-of-memory killer does
    return number * number


def crashed(number, reason):
    return (number, reason)


@pytest.mark.skipif(sys.platform == "win32", reason="needs POSIX signals")
@pytest.mark.parametrize("workers", [1, 2, 3])
def test_a_task_that_kills_its_worker_is_its_own_result_and_the_others_go_on(workers):
    results = list(jobs.in_order(square_or_crash, range(60), workers, crashed))

    expected = [n * n for n in range(60)]
    expected[CRASHING] = (CRASHING, f"the analysis crashed (signal {signal.SIGKILL})")
    assert results == expected


# The 3.10 parser recurses once per operand of a long chain and overflows the C stack.
STACK_OVERFLOW = "def f():\n    return " + "+".join(["a"] * 150000) + "\n"


@pytest.mark.skipif(sys.version_info[:2] != (3, 10), reason="the parser of 3.10 crashes on it")
@pytest.mark.parametrize("workers", ["1", "2"])
def test_a_file_that_crashes_the_parser_is_one_error(tmp_path, workers):
    (tmp_path / "crash.py").write_text(STACK_OVERFLOW)
    (tmp_path / "good.py").write_text("def g():\n    return 1\n")

    done = subprocess.run(
        [sys.executable, "-m", "morvane", "analyze", "-q", "-j", workers, "crash.py", "good.py"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
    )

    assert done.returncode == 1
    assert done.stderr == "morvane: error: crash.py: the analysis crashed (signal 11)\n"
    assert [line.split()[1] for line in done.stdout.splitlines()[2:]] == ["g"]
