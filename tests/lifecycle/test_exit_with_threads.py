"""The main thread ends while daemon threads are inside native methods: the
interpreter ends each of them as it tries to take the interpreter lock back,
and the process must exit cleanly every time."""

import importlib.util
import os
import sys
import textwrap

import pytest

# Each case: the body of a loop that every daemon thread runs forever.
BUSY_LOOPS = {
    "AtomicCounter methods": """
        counter = quillet.AtomicCounter()
        while True:
            counter.increment()
            counter.decrement(2)
            counter.compare_and_swap(counter.load(), 1)
            counter.fetch_and_add(3)
    """,
    "AtomicCounterWrapper.increment": """
        wrapper = quillet.AtomicCounterWrapper()
        while True:
            wrapper.increment()
    """,
    "FastRedBlackTree insert and remove_ge": """
        index = 0
        while True:
            shared_tree.insert(index % 97, object())
            shared_tree.remove_ge(index % 89)
            index += 1
    """,
    "FastRedBlackTree clear and delete": """
        block = object()
        while True:
            shared_tree.insert(5, block)
            shared_tree.delete(5, block)
            shared_tree.find_best_fit(3)
            if index_of_thread == 0:
                shared_tree.clear()
    """,
    "FastRedBlackTree clear with blocks whose finalisers run Python": """
        tree = brantor.FastRedBlackTree()
        while True:
            for _ in range(4):
                tree.insert(8, SlowToFinalise())
            tree.clear()
    """,
    "pointer, stack and statistics": """
        while True:
            shared_pointer.store(object())
            shared_pointer.load()
            shared_stack.push(object())
            shared_stack.pop()
            shared_statistics.record_allocation(64, padding=8, time_ns=5)
            shared_statistics.reset()
    """,
    # An error raised inside a lock whose __exit__ is Python code: the thread may be ended
    # while __exit__ runs, so __exit__ must not be running under the error's unwinding.
    "FastRedBlackTree delete raising inside a Python lock": """
        brantor.threading = types.SimpleNamespace(Lock=PythonLock)
        tree = brantor.FastRedBlackTree()
        tree.insert(5, Unequal())
        while True:
            try:
                tree.delete(5, object())
            except ValueError:
                pass
    """,
    # A thread ended in the lock's __exit__ (Python code) after a clear frees the records that
    # clear took out as it unwinds, without the interpreter lock: its allocator must be left alone.
    "FastRedBlackTree clear inside a Python lock": """
        brantor.threading = types.SimpleNamespace(Lock=PythonLock)
        tree = brantor.FastRedBlackTree()
        while True:
            tree.insert(5, None)
            tree.clear()
    """,
    # Items read for a call that fails: their finalisers run Python code, so they must run once
    # the error has been caught, not while it unwinds.
    "calculate_performance_trend dropping items with finalisers as it fails": """
        while True:
            try:
                entries = [(Fragile() for _ in range(2)) for _ in range(10)]
                keldmar.calculate_performance_trend(entries, 0.0)
            except ValueError:
                pass
    """,
}

PROGRAM = """
import sys
import threading
import time
import types

from morvane.memory import brantor, quillet
from morvane.plugins.analyzer import keldmar

shared_tree = brantor.FastRedBlackTree(sample_rate=3)
shared_pointer = quillet.AtomicPointer()
shared_stack = quillet.LockFreeStack()
shared_statistics = quillet.LockFreeStatistics()
started = threading.Barrier(5)


def spin():
    total = 0
    for step in range(3000):
        total += step


class SlowToFinalise:
    def __del__(self):
        spin()


class PythonLock:
    def __enter__(self):
        return self

    def __exit__(self, *exception):
        spin()
        return False


class Fragile(SlowToFinalise):
    def __float__(self):
        raise ValueError("not a number")


class Unequal:
    def __eq__(self, other):
        raise ValueError("never equal")


# 3.10 wakes a thread that waits for its lock in take_gil after freeing the interpreter now and
# then: a crash of its own, with no frame of these modules on the stack (in one run of thirty
# or so under the debug allocator, which overwrites freed memory). It empties sys.modules at exit
# once threads that take its lock back are ended: sleeping then hands the lock to each waiting
# thread in turn, so that all are ended while the interpreter exists. Later versions free the
# waiting threads' states before that point, so they must not be woken there.
class EndsWaitingThreads:
    def __del__(self, sleep=time.sleep):
        sleep(0.02)


if sys.version_info < (3, 11):
    sys.modules["ends waiting threads"] = EndsWaitingThreads()

{prelude}


def busy(index_of_thread):
    started.wait()
{body}


for index in range(4):
    threading.Thread(target=busy, args=(index,), daemon=True).start()
started.wait()
time.sleep(0.02)
"""

RUNS = 5

# Made and ended before the threads start, in the cases that name it.
SUBINTERPRETER = "import _testcapi\n_testcapi.run_in_subinterp('x = 1')"
HAS_TESTCAPI = importlib.util.find_spec("_testcapi") is not None

# The debug allocator's hooks make freeing without the interpreter lock a fatal error, which a
# thread ended at exit otherwise commits unseen. A debug build has them on already, a
# sub-interpreter switches their lock check off, and a run that chose its own allocator (the
# sanitizers' plain malloc) keeps it.
DEBUG_ALLOCATOR = {"PYTHONMALLOC": "debug"}
WITH_DEBUG_ALLOCATOR = not hasattr(sys, "gettotalrefcount") and "PYTHONMALLOC" not in os.environ

NEEDS_TESTCAPI = pytest.mark.skipif(not HAS_TESTCAPI, reason="no _testcapi to make one with")
# 3.12 frees the state of a waiting thread at exit while that thread, already past its own exit
# check in take_gil, is about to read it: harmless unless freed memory is overwritten, as the
# debug allocator does. Threads that take the lock back from native code as often as the
# counter's contended methods do meet that in about one run of forty.
INTERPRETER_EXIT_RACE_312 = pytest.mark.skipif(
    sys.version_info[:2] == (3, 12), reason="the 3.12 interpreter's own race at exit"
)


# Any sub-interpreter switches the interpreter's own lock-holder check off for the whole
# process; the exit protections must not rest on it. This loop also runs after one.
AFTER_SUBINTERPRETER = "FastRedBlackTree insert and remove_ge"


def cases(name, body):
    yield pytest.param(body, "", RUNS, None, id=name)
    if WITH_DEBUG_ALLOCATOR:
        marks = [INTERPRETER_EXIT_RACE_312] if name == "AtomicCounter methods" else []
        yield pytest.param(
            body, "", RUNS, DEBUG_ALLOCATOR, id=f"{name}, debug allocator", marks=marks
        )
    if name == AFTER_SUBINTERPRETER:
        # Its crash came in one run of five to thirty, by version.
        yield pytest.param(
            body,
            SUBINTERPRETER,
            30,
            None,
            id=f"{name} after a sub-interpreter",
            marks=[NEEDS_TESTCAPI],
        )


@pytest.mark.parametrize(
    "body, prelude, runs, env", [param for item in BUSY_LOOPS.items() for param in cases(*item)]
)
def test_exit_while_daemon_threads_are_inside(child, body, prelude, runs, env):
    program = PROGRAM.format(body=textwrap.indent(textwrap.dedent(body), "    "), prelude=prelude)
    # The crash this guards against came in one run of two; a few runs each.
    for _ in range(runs):
        child(program, env=env)
