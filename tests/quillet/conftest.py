import threading

import pytest

from morvane.memory import quillet

JOIN_TIMEOUT = 120.0


@pytest.fixture
def counter():
    return quillet.AtomicCounter(7)


@pytest.fixture
def stats():
    return quillet.LockFreeStatistics()


class PyCounter:
    """A plain-Python stand-in for AtomicCounter, logging every call.

    It keeps a Python int and follows the counter's methods, so a statistics
    block built from these must end where one built from AtomicCounter does.
    """

    def __init__(self, name="counter", log=None, value=0):
        self.name = name
        self.log = [] if log is None else log
        self.value = value
        self._lock = threading.Lock()

    def _note(self, method, *args):
        self.log.append((self.name, method, args))

    def load(self):
        self._note("load")
        return self.value

    def store(self, value):
        self._note("store", value)
        self.value = int(value)

    def increment(self, delta=1):
        self._note("increment", delta)
        with self._lock:
            self.value += int(delta)
            return self.value

    def decrement(self, delta=1):
        self._note("decrement", delta)
        with self._lock:
            self.value -= int(delta)
            return self.value

    def compare_and_swap(self, expected, new_value):
        self._note("compare_and_swap", expected, new_value)
        with self._lock:
            if self.value == int(expected):
                self.value = int(new_value)
                return True
            return False


@pytest.fixture
def py_counter_class():
    return PyCounter


def run_threads(target, count, timeout=JOIN_TIMEOUT):
    """Runs target(index) on `count` threads released together.

    Returns the results in thread order; re-raises the first exception a
    thread raised and fails when a thread does not finish in time.
    """
    barrier = threading.Barrier(count)
    results = [None] * count
    errors = []

    def body(index):
        try:
            barrier.wait(timeout)
            results[index] = target(index)
        except BaseException as error:  # noqa: BLE001 - handed to the test
            errors.append(error)

    threads = [threading.Thread(target=body, args=(i,), daemon=True) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout)
    assert not any(thread.is_alive() for thread in threads), "threads did not finish in time"
    if errors:
        raise errors[0]
    return results


@pytest.fixture
def threaded():
    return run_threads
