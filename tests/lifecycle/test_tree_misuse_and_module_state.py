"""A tree whose lock another thread releases during remove_ge, and module
objects that outlive the module attributes naming them."""

import textwrap

import pytest

REMOVE_GE_UNDER_MISUSE = """
import random
import sys
import threading
import time

from morvane.memory import brantor

sys.setswitchinterval(1e-6)
tree = brantor.FastRedBlackTree()
sizes = {}  # block -> size it was inserted with
for size in range(1, 40_000, 3):
    block = object()
    sizes[block] = size
    tree.insert(size, block)
stop = time.monotonic() + 0.3
lock = tree.get_write_lock()


def meddle():
    # Misuse reachable from plain Python: release a lock this thread does not
    # hold, so that its own changes run while remove_ge is searching.
    rng = random.Random(1)
    while time.monotonic() < stop:
        try:
            lock.release()
        except RuntimeError:
            pass
        size = rng.randrange(1, 40_000)
        try:
            if rng.random() < 0.5:
                block = object()
                sizes[block] = size
                tree.insert(size, block)
            else:
                tree.remove_ge(size)
            if rng.random() < 0.002:
                tree.clear()
        except RuntimeError:
            pass


# Each meddler that waits for the interpreter lock is one more chance to get it while a
# remove_ge searches without it: the misuse shows in more runs with more of them.
threads = [threading.Thread(target=meddle) for _ in range(8)]
for thread in threads:
    thread.start()
rng = random.Random(2)
checked = 0
while time.monotonic() < stop:
    wanted = rng.randrange(1, 40_000)
    try:
        size, block = tree.remove_ge(wanted)
    except RuntimeError:  # the lock was released under this call
        continue
    if block is not None:
        assert size >= wanted and sizes[block] == size, (wanted, size, sizes.get(block))
        checked += 1
for thread in threads:
    thread.join()
try:
    lock.release()
except RuntimeError:
    pass
print(checked > 0)
"""


def test_remove_ge_while_another_thread_releases_the_lock(child):
    # A change under the search shows in most short races, not in all: several races, each
    # bounded in time, since a tree left inconsistent may hang the child rather than crash it.
    for _ in range(5):
        assert child(REMOVE_GE_UNDER_MISUSE, timeout=20) == "True\n"


def test_module_types_survive_deletion_of_the_attribute(child):
    program = """
        import gc

        from morvane.memory import quillet

        real = quillet.AtomicCounter
        name = real.__qualname__
        del quillet.AtomicCounter, real
        gc.collect()
        statistics = quillet.LockFreeStatistics()
        counter = statistics.total_allocations
        assert type(counter).__qualname__ == name, type(counter)
        statistics.record_allocation(64)
        assert statistics.get_snapshot()["bytes_allocated"] == 64
        counter.increment(5)
        print(counter.load())
    """
    assert child(program) == "6\n"


def test_brantor_trusts_the_native_counter_table_only_for_the_real_type(child):
    # A class that carries a copy of AtomicCounter's table is used through
    # its Python methods; its objects are never read as counters.
    program = """
        from morvane.memory import quillet

        class Impostor:
            __native_api__ = vars(quillet.AtomicCounter)["__native_api__"]
            calls = 0

            def __init__(self, value):
                self.value = value

            def increment(self):
                Impostor.calls += 1
                self.value += 1
                return self.value

            def load(self):
                return self.value

        quillet.AtomicCounter = Impostor
        from morvane.memory import brantor

        assert brantor.AtomicCounter is Impostor
        tree = brantor.FastRedBlackTree(sample_rate=2)
        for size in range(6):
            tree.insert(size, None)
        print(Impostor.calls, tree.get_stats()["sampled_operations"])
    """
    assert child(program) == "9 3\n"


# What each module keeps for later must be visible to the collector through
# the module, like any container's contents. Each row: the program's set-up,
# then checks over `referents`, the module's referents.
KEPT_BY_MODULES = [
    (
        """
        import _thread
        from morvane.memory import quillet as module
        module.AtomicPointer().store(1)  # takes a plain lock
        snapshot = module.LockFreeStatistics().get_snapshot()
        """,
        [
            "held(module.AtomicCounter)",
            "held(module.LockFreeStatistics)",
            "held(type(module.AtomicCounter.load))",
            "held(_thread.LockType)",
            "held(_thread.LockType.acquire)",
            "held(_thread.LockType.release)",
            "any(type(r) is tuple and r == tuple(snapshot) for r in referents)",
            "any(type(r) is dict and list(r) == list(snapshot) for r in referents)",
        ],
    ),
    (
        """
        import time
        from morvane.memory import brantor as module
        """,
        [
            "held(module.FastRedBlackTree)",
            "held(module.AtomicCounter)",
            "held(time)",
            "held(time.perf_counter_ns)",
        ],
    ),
    (
        "from morvane.plugins.analyzer import tavrin as module",
        [
            "held(type(module.quick_framework_score))",
            "any(type(r) is dict and sorted(r) == ['numpy', 'pandas', 'sklearn']"
            " for r in referents)",
        ],
    ),
    (
        "from morvane.plugins.analyzer import keldmar as module",
        ["held(type(module.calculate_performance_trend))"],
    ),
    (
        "from morvane.native import sondrel as module",
        ["held(type(module.detect_capabilities))"],
    ),
]


@pytest.mark.parametrize(
    ("setup", "checks"), KEPT_BY_MODULES, ids=["quillet", "brantor", "tavrin", "keldmar", "sondrel"]
)
def test_the_collector_sees_what_each_module_keeps(child, setup, checks):
    program = textwrap.dedent(setup) + textwrap.dedent(f"""
        import gc

        referents = gc.get_referents(module)


        def held(obj):
            return any(r is obj for r in referents)


        for check in {checks!r}:
            if not eval(check):
                print("not seen:", check)
    """)
    assert child(program) == ""
