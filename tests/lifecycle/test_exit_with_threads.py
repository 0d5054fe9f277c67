"""The main thread ends while daemon threads are inside native methods: the
interpreter ends each of them as it tries to take the interpreter lock back,
and the process must exit cleanly every time."""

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
}

PROGRAM = """
import sys
import threading
import time

from morvane.memory import brantor, quillet

shared_tree = brantor.FastRedBlackTree(sample_rate=3)
shared_pointer = quillet.AtomicPointer()
shared_stack = quillet.LockFreeStack()
shared_statistics = quillet.LockFreeStatistics()
started = threading.Barrier(5)


class SlowToFinalise:
    def __del__(self):
        total = 0
        for step in range(3000):
            total += step


def busy(index_of_thread):
    started.wait()
{body}


for index in range(4):
    threading.Thread(target=busy, args=(index,), daemon=True).start()
started.wait()
time.sleep(0.02)
"""

RUNS = 5


# 3.10 itself crashes now and then when daemon threads run Python finalisers at exit: each
# waits in the interpreter's own take_gil and wakes after the interpreter is freed, with no
# frame of these modules on any thread's stack.
INTERPRETER_EXIT_RACE = pytest.mark.skipif(
    sys.version_info < (3, 11), reason="the 3.10 interpreter's own race at exit"
)
CASES = [
    pytest.param(body, id=name, marks=[INTERPRETER_EXIT_RACE] if "finalisers" in name else [])
    for name, body in BUSY_LOOPS.items()
]


@pytest.mark.parametrize("body", CASES)
def test_exit_while_daemon_threads_are_inside(child, body):
    program = PROGRAM.format(body=textwrap.indent(textwrap.dedent(body), "    "))
    # The crash this guards against came in one run of two; a few runs each.
    for _ in range(RUNS):
        child(program)
