"""A tree whose lock another thread releases during remove_ge, and module
objects that outlive the module attributes naming them."""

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
