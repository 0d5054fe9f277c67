import gc
import sys
import threading

import pytest

from morvane.memory import brantor

Tree = brantor.FastRedBlackTree


class Tracked:
    """A block that counts its own finalisations."""

    finalised = 0

    def __del__(self):
        Tracked.finalised += 1


@pytest.fixture
def tracked():
    Tracked.finalised = 0
    return Tracked


def refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]


def fill(tree, blocks):
    # Three groups with chains, so chain entries, promotion and tree nodes all take part.
    for index, block in enumerate(blocks):
        tree.insert(index % 3, block)


def test_storing_takes_one_reference_and_reads_take_none(tree):
    blocks = [Tracked() for _ in range(9)]
    before = refcounts(blocks)
    fill(tree, blocks)
    assert refcounts(blocks) == [count + 1 for count in before]
    for _ in range(3):
        tree.find_best_fit(1)
        tree.find_all_exact(2)
        tree.get_size_distribution()
        tree.get_stats()
    assert refcounts(blocks) == [count + 1 for count in before]


@pytest.mark.parametrize(
    "empty",
    [
        lambda tree, blocks: [tree.delete(index % 3, block) for index, block in enumerate(blocks)],
        lambda tree, blocks: [tree.remove_ge(0) for _ in blocks],
        lambda tree, blocks: tree.clear(),
    ],
    ids=["delete", "remove_ge", "clear"],
)
def test_every_block_released_once(tree, tracked, empty):
    blocks = [tracked() for _ in range(9)]
    before = refcounts(blocks)
    fill(tree, blocks)
    empty(tree, blocks)
    assert tree.size() == 0
    assert refcounts(blocks) == before
    del blocks
    assert tracked.finalised == 9


def test_tree_destruction_releases_every_block(tracked):
    tree = Tree()
    blocks = [tracked() for _ in range(9)]
    before = refcounts(blocks)
    fill(tree, blocks)
    del tree
    assert refcounts(blocks) == before
    tree = Tree()
    fill(tree, [tracked() for _ in range(30)])
    del tree
    assert tracked.finalised == 30


def test_failed_insert_keeps_no_reference(tree, monkeypatch):
    block = Tracked()
    before = sys.getrefcount(block)

    class Clock:
        @staticmethod
        def perf_counter_ns():
            raise OSError("no clock")

    monkeypatch.setattr(brantor, "time", Clock)
    with pytest.raises(OSError):
        tree.insert(1, block)
    assert sys.getrefcount(block) == before and tree.size() == 0


def test_failed_record_allocation_changes_nothing(tree):
    testcapi = pytest.importorskip("_testcapi")
    tree.insert(1, "kept")
    block = object()
    before = sys.getrefcount(block)
    insert = tree.insert  # bound before the allocator is made to fail
    raised = None
    testcapi.set_nomemory(0, 1)  # the next allocation fails: the tree's record
    try:
        insert(2, block)
    except MemoryError as error:
        raised = error
    finally:
        testcapi.remove_mem_hooks()
    assert str(raised) == "Failed to allocate RB node"
    assert sys.getrefcount(block) == before
    stats = tree.get_stats()
    assert (tree.size(), stats["total_blocks"], stats["total_insertions"]) == (1, 1, 1)
    assert tree.get_size_distribution() == {1: 1}


def test_finalisers_run_with_the_tree_consistent(tree):
    seen = []

    class Inspecting:
        def __del__(self):
            seen.append(tree.size())

        def __eq__(self, other):
            return True

        __hash__ = None

    tree.insert(5, Inspecting())
    tree.insert(6, "other")
    tree.delete(5, "anything")  # drops the last reference inside the call
    assert seen == [1]
    tree.insert(5, Inspecting())
    tree.clear()
    assert seen == [1, 0]


def test_large_tree_is_torn_down(tracked):
    tree = Tree()
    for size in range(200_000):
        tree.insert(size, tracked())
    del tree
    assert tracked.finalised == 200_000


def test_garbage_collector_sees_the_python_fields(tree):
    assert gc.is_tracked(tree)
    referents = gc.get_referents(tree)
    assert any(obj is tree.get_write_lock() for obj in referents)
    assert any(isinstance(obj, brantor.AtomicCounter) for obj in referents)
    assert any(isinstance(obj, dict) and "total_blocks" in obj for obj in referents)
    # Stored blocks are reported too, chain entries included.
    first, second = Tracked(), Tracked()
    tree.insert(1, first)
    tree.insert(1, second)
    referents = gc.get_referents(tree)
    assert any(obj is first for obj in referents)
    assert any(obj is second for obj in referents)


def test_cycle_through_the_lock_is_collected(tracked, monkeypatch):
    holder = {}

    class LockHoldingTree:
        def __init__(self):
            self.lock = threading.Lock()

        def __enter__(self):
            return self.lock.__enter__()

        def __exit__(self, *exc):
            return self.lock.__exit__(*exc)

    class CycleThreading:
        @staticmethod
        def Lock():
            lock = LockHoldingTree()
            holder["lock"] = lock
            return lock

    monkeypatch.setattr(brantor, "threading", CycleThreading)
    tree = Tree()
    holder["lock"].tree = tree  # tree -> lock -> tree
    tree.insert(1, tracked())
    del tree, holder["lock"]
    gc.collect()
    assert tracked.finalised == 1
