import random
import threading

import pytest

from morvane.memory import brantor

Tree = brantor.FastRedBlackTree
WAIT = 10  # seconds: long enough for a loaded machine, short enough to never hang a run


def run_in_thread(call):
    """Starts call in a daemon thread; returns the thread and a list that receives its result."""
    result = []
    thread = threading.Thread(target=lambda: result.append(call()), daemon=True)
    thread.start()
    return thread, result


def test_write_lock_is_one_plain_lock(tree):
    lock = tree.get_write_lock()
    assert lock is tree.get_write_lock()
    assert type(lock) is type(threading.Lock())
    assert not lock.locked()


@pytest.mark.parametrize(
    "operation",
    [
        lambda tree: tree.find_best_fit(0),
        lambda tree: tree.find_all_exact(1),
        lambda tree: tree.remove_ge(0),
        lambda tree: tree.insert(2, "new"),
        lambda tree: tree.delete(1, "stored"),
        lambda tree: tree.get_stats(),
        lambda tree: tree.get_size_distribution(),
        lambda tree: tree.reset_circuit_breaker(),
        lambda tree: tree.clear(),
    ],
)
def test_held_write_lock_blocks_tree_operations(tree, operation):
    tree.insert(1, "stored")
    lock = tree.get_write_lock()
    assert lock.acquire(timeout=WAIT)
    try:
        thread, result = run_in_thread(lambda: operation(tree))
        thread.join(0.2)
        assert thread.is_alive() and result == []
        # Unlocked read-outs still answer while the lock is held.
        assert (tree.size(), len(tree), bool(tree)) == (1, 1, True)
        assert repr(tree) == "FastRedBlackTree(blocks=1, native=True)"
        assert tree.get_statistics() == {}
        tree.read_lock_acquisitions = 0
    finally:
        lock.release()
    thread.join(WAIT)
    assert not thread.is_alive() and len(result) == 1
    assert not lock.locked()


def test_substituted_lock_is_entered_and_exited_through_its_methods(monkeypatch):
    events = []

    class RecordingLock:
        def __enter__(self):
            events.append("enter")

        def __exit__(self, kind, value, traceback):
            events.append(("exit", kind))

    class FakeThreading:
        Lock = RecordingLock

    monkeypatch.setattr(brantor, "threading", FakeThreading)
    tree = Tree()
    monkeypatch.undo()
    assert isinstance(tree.get_write_lock(), RecordingLock)
    tree.insert(1, "x")
    tree.find_best_fit(1)
    with pytest.raises(KeyError):
        tree.delete(1, Raising())
    assert events == ["enter", ("exit", None)] * 2 + ["enter", ("exit", KeyError)]


class Raising:
    def __eq__(self, other):
        raise KeyError("no")

    __hash__ = None


class ReleasesThenRaises:
    """Releases the tree's lock it does not own, then fails the comparison."""

    def __init__(self, tree):
        self.tree = tree

    def __eq__(self, other):
        self.tree.get_write_lock().release()
        raise KeyError("no")

    __hash__ = None


def test_failing_release_after_a_failing_body_chains_the_body_failure(tree):
    # As `with tree.get_write_lock(): ...` would: releasing the lock the body
    # already released raises, with the body's exception as __context__.
    tree.insert(1, "x")
    with pytest.raises(RuntimeError) as caught:
        tree.delete(1, ReleasesThenRaises(tree))
    assert isinstance(caught.value.__context__, KeyError)
    assert not tree.get_write_lock().locked()
    assert tree.find_all_exact(1) == ["x"]


def test_failing_exit_of_a_substituted_lock_chains_the_body_failure(monkeypatch):
    class FailingExit:
        def __enter__(self):
            pass

        def __exit__(self, kind, value, traceback):
            raise OSError("exit failed")

    monkeypatch.setattr(brantor, "threading", type("FakeThreading", (), {"Lock": FailingExit}))
    tree = Tree()
    with pytest.raises(OSError) as caught:
        tree.insert(1, "x")
    assert caught.value.__context__ is None  # only the exit failed: nothing to chain
    with pytest.raises(OSError) as caught:
        tree.delete(1, Raising())
    assert isinstance(caught.value.__context__, KeyError)


def test_eight_threads_inserting_and_removing(tree):
    threads = 8
    per_thread = 3000
    inserted = [[object() for _ in range(per_thread)] for _ in range(threads)]
    removed = [[] for _ in range(threads)]
    failures = []
    start = threading.Barrier(threads)

    def work(index):
        try:
            rng = random.Random(index)
            start.wait(WAIT)
            for block in inserted[index]:
                tree.insert(rng.randrange(64), block)
                if rng.random() < 0.4:
                    size, got = tree.remove_ge(rng.randrange(64))
                    if size is not None:
                        removed[index].append(got)
        except BaseException as error:  # reported by the main thread
            failures.append(error)

    workers = [threading.Thread(target=work, args=(i,), daemon=True) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(60)
    assert not any(worker.is_alive() for worker in workers)
    assert failures == []

    taken = sum(len(blocks) for blocks in removed)
    stats = tree.get_stats()
    assert (
        tree.size() == stats["total_blocks"] == stats["node_count"] == threads * per_thread - taken
    )
    assert stats["total_insertions"] == threads * per_thread
    assert stats["total_deletions"] == taken
    remaining = []
    while True:
        size, block = tree.remove_ge(0)
        if size is None:
            break
        remaining.append(block)
    came_out = [id(block) for blocks in removed for block in blocks] + [id(b) for b in remaining]
    assert sorted(came_out) == sorted(id(block) for blocks in inserted for block in blocks)
    assert tree.size() == 0
