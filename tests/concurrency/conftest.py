import sys
import threading
import time

import pytest

# Generous for a loaded two-core machine under the sanitizers; a hang fails
# the test instead of stalling the run.
JOIN_TIMEOUT = 120.0


@pytest.fixture(autouse=True)
def frequent_switches():
    """Makes the interpreter hand over between threads as often as it can,
    so that operations interleave at every point where the lock is free."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def _run_threads(*targets, timeout=JOIN_TIMEOUT):
    """Runs each target(index) on its own daemon thread, all released
    together; returns their results in order, re-raises the first failure and
    fails if any thread is still running when the time is up."""
    barrier = threading.Barrier(len(targets))
    results = [None] * len(targets)
    errors = []

    def run(index, target):
        try:
            barrier.wait(timeout)
            results[index] = target(index)
        except BaseException as error:  # reported to the test below
            errors.append(error)

    threads = [
        threading.Thread(target=run, args=(index, target), daemon=True)
        for index, target in enumerate(targets)
    ]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + timeout
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    stuck = [thread.name for thread in threads if thread.is_alive()]
    assert not stuck, f"threads still running after {timeout} s: {stuck}"
    if errors:
        raise errors[0]
    return results


@pytest.fixture
def run_threads():
    return _run_threads
