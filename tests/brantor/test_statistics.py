import pytest

from morvane.memory import brantor

Tree = brantor.FastRedBlackTree
DICT_KEYS = [
    "total_blocks",
    "total_insertions",
    "total_deletions",
    "total_searches",
    "bucket_hits",
    "tree_hits",
    "operation_count",
]
REPORT_KEYS = ["node_count", "height", "sampled_operations", "is_valid"]


def test_new_tree_stats(tree):
    stats = tree.get_stats()
    assert list(stats) == DICT_KEYS + REPORT_KEYS
    assert stats == dict.fromkeys(DICT_KEYS, 0) | {
        "node_count": 0,
        "height": 0,
        "sampled_operations": 0,
        "is_valid": True,
    }
    assert tree.read_lock_acquisitions == 1
    assert tree.get_statistics() == {}


def test_stats_follow_the_operations(tree, blocks):
    stored = blocks(6)
    for size, block in zip([8, 8, 8, 16, 32, 64], stored, strict=True):
        tree.insert(size, block)
    tree.find_best_fit(9)
    tree.find_all_exact(8)
    tree.find_all_exact(9)
    tree.remove_ge(40)
    tree.delete(8, stored[2])
    tree.delete(8, "absent")
    stats = tree.get_stats()
    assert {key: stats[key] for key in DICT_KEYS} == {
        "total_blocks": 4,
        "total_insertions": 6,
        "total_deletions": 2,
        "total_searches": 3,
        "bucket_hits": 0,
        "tree_hits": 0,
        "operation_count": 6,
    }
    assert (stats["node_count"], stats["height"]) == (4, 2)
    assert tree.size() == stats["total_blocks"]
    distribution = tree.get_size_distribution()
    assert list(distribution.items()) == [(16, 1), (8, 2), (32, 1)]  # pre-order from the root


def test_returned_stats_are_a_copy(tree):
    tree.get_stats()["total_blocks"] = 99
    assert tree.get_stats()["total_blocks"] == 0


def test_height_stays_logarithmic(tree):
    for size in range(1023):
        tree.insert(size, None)
    for size in range(0, 1023, 2):
        tree.delete(size, None)
    assert tree.get_stats()["height"] <= 2 * 9  # 511 sizes left: 2 * log2(512)


def test_distribution_of_groups(tree):
    for block in "abc":
        tree.insert(64, block)
    tree.insert(128, "d")
    distribution = tree.get_size_distribution()
    assert distribution == {64: 3, 128: 1} and list(distribution) == [64, 128]
    assert tree.read_lock_acquisitions == 0


@pytest.mark.parametrize(
    ("sample_rate", "inserts", "sampled"),
    [(100, 250, 2), (100, 99, 0), (1, 250, 250), (0, 250, 0), (7, 21, 3)],
)
def test_sampling(sample_rate, inserts, sampled):
    tree = Tree(sample_rate)
    for size in range(inserts):
        tree.insert(size, None)
    stats = tree.get_stats()
    assert stats["sampled_operations"] == sampled
    assert stats["total_insertions"] == stats["operation_count"] == inserts


def test_failed_inserts_are_counted_by_the_operation_counter():
    tree = Tree(sample_rate=2)
    tree.insert(1, None)

    class Clock:
        @staticmethod
        def perf_counter_ns():
            raise RuntimeError("clock stopped")

    real_time = brantor.time
    brantor.time = Clock
    try:
        with pytest.raises(RuntimeError, match="clock stopped"):
            tree.insert(2, None)
    finally:
        brantor.time = real_time
    tree.insert(3, None)  # the third counted insert: not sampled
    tree.insert(4, None)  # the fourth: sampled
    stats = tree.get_stats()
    assert (stats["total_insertions"], stats["sampled_operations"], tree.size()) == (3, 1, 3)
    assert tree.get_size_distribution().keys() == {1, 3, 4}


def test_clear_renews_the_counters():
    tree = Tree()
    for size in range(150):
        tree.insert(size, None)
    assert tree.get_stats()["sampled_operations"] == 1
    tree.clear()
    for size in range(50):
        tree.insert(size, None)
    assert tree.get_stats()["sampled_operations"] == 0
    for size in range(50):
        tree.insert(size, None)
    assert tree.get_stats()["sampled_operations"] == 1


def test_reset_circuit_breaker(tree):
    for size in range(3):
        tree.insert(size, None)
    assert tree.reset_circuit_breaker() is None
    stats = tree.get_stats()
    assert list(stats) == DICT_KEYS + ["circuit_breaker_trips"] + REPORT_KEYS
    assert (stats["operation_count"], stats["circuit_breaker_trips"]) == (0, 0)
    assert stats["total_insertions"] == 3
    tree.insert(9, None)
    assert tree.get_stats()["operation_count"] == 1
    tree.clear()
    assert list(tree.get_stats()) == DICT_KEYS + REPORT_KEYS


def test_read_lock_acquisitions(tree):
    tree.insert(4, None)
    tree.find_best_fit(1)
    tree.find_all_exact(4)
    tree.find_best_fit(-1)  # answered before the lock
    tree.remove_ge(0)
    tree.get_size_distribution()
    tree.clear()
    assert tree.read_lock_acquisitions == 2
    tree.read_lock_acquisitions = 2**64 - 1
    assert tree.read_lock_acquisitions == 2**64 - 1
    tree.read_lock_acquisitions = 3.9
    assert tree.read_lock_acquisitions == 3
    tree.get_stats()
    assert tree.read_lock_acquisitions == 4


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        (-1, OverflowError, "^can't convert negative value to uint64_t$"),
        (2**64, OverflowError, None),
        ("1", TypeError, None),
        (None, TypeError, None),
    ],
)
def test_read_lock_acquisitions_assignment_errors(tree, value, error, message):
    with pytest.raises(error, match=message):
        tree.read_lock_acquisitions = value
    assert tree.read_lock_acquisitions == 0


def test_read_lock_acquisitions_cannot_be_deleted(tree):
    with pytest.raises(NotImplementedError, match="^__del__$"):
        del tree.read_lock_acquisitions


class PythonCounter:
    """Stands in for AtomicCounter through its Python methods."""

    created = []

    def __init__(self, value):
        self.value = value
        self.calls = []
        PythonCounter.created.append(self)

    def increment(self):
        self.calls.append("increment")
        self.value += 1
        return self.value

    def load(self):
        self.calls.append("load")
        return self.value


@pytest.fixture
def python_counters(monkeypatch):
    PythonCounter.created = []
    monkeypatch.setattr(brantor, "AtomicCounter", PythonCounter)
    return PythonCounter.created


def test_substituted_counter_class_is_used_through_its_methods(python_counters):
    tree = Tree(sample_rate=2)
    op_counter, sampled_counter = python_counters
    assert op_counter.value == sampled_counter.value == 0
    for size in range(5):
        tree.insert(size, None)
    assert tree.get_stats()["sampled_operations"] == 2
    assert op_counter.calls == ["increment"] * 5
    assert sampled_counter.calls == ["increment", "increment", "load"]
    tree.clear()
    assert len(python_counters) == 4


def test_error_from_sampled_counter_propagates_after_the_insert(python_counters):
    tree = Tree(sample_rate=1)

    def broken():
        raise RuntimeError("counter broke")

    python_counters[1].increment = broken
    with pytest.raises(RuntimeError, match="counter broke"):
        tree.insert(5, "kept")
    assert tree.find_all_exact(5) == ["kept"]  # stored, and the lock is free again
    assert tree.get_stats()["total_insertions"] == 1


def test_trees_without_counters(monkeypatch):
    monkeypatch.setattr(brantor, "ATOMIC_AVAILABLE", False)
    tree = Tree(sample_rate=1)
    monkeypatch.undo()
    for size in range(10):
        tree.insert(size, None)
    tree.clear()
    tree.insert(1, None)
    assert tree.get_stats()["sampled_operations"] == 0
