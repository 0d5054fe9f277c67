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
@pytest.mark.parametrize(("workers", "batch_size"), [(1, 1), (2, 1), (3, 1), (1, 5), (2, 16)])
def test_a_task_that_kills_its_worker_is_its_own_result_and_the_others_go_on(workers, batch_size):
    def share(number):
        return 1 / batch_size

    results = list(jobs.in_order(square_or_crash, range(60), workers, crashed, share))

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


# The interrupt arrives from inside the pool's own bookkeeping of a submission, after the task
# is recorded as pending and before it is queued: without care, the pool's shutdown then
# waits forever for a task no worker will get.
INTERRUPTED_SUBMISSION = """
import os, queue, signal, threading
from morvane.cli import jobs

class Stop(BaseException):
    pass

def stop(signum, frame):
    raise Stop

signal.signal(signal.SIGTERM, stop)
queue_put = queue.Queue.put
puts = 0

def put(self, *args, **kwargs):
    global puts
    if threading.current_thread() is threading.main_thread():
        puts += 1
        if puts == 3:
            os.kill(os.getpid(), signal.SIGTERM)
    return queue_put(self, *args, **kwargs)

queue.Queue.put = put
try:
    for _ in jobs.in_order(abs, range(100), 2, None):
        pass
except Stop:
    print("stopped")
"""


@pytest.mark.skipif(not hasattr(signal, "pthread_sigmask"), reason="needs POSIX signal masks")
def test_an_interrupt_during_a_submission_stops_the_run_without_a_hang():
    done = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_SUBMISSION], capture_output=True, text=True, timeout=60
    )

    assert (done.returncode, done.stdout, done.stderr) == (0, "stopped\n", "")
