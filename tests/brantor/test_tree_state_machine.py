"""FastRedBlackTree driven by random operation sequences against a plain model.

The model keeps, per size, the group as the tree hands it out: the head
first, then the chain from the newest to the oldest entry. A block added to
an existing size goes directly after the head, removing the head promotes
the next entry, so every removal is a plain list removal.
"""

import math

import hypothesis.strategies as st
from hypothesis import settings
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

from morvane.memory import brantor

MAX_SIZE = 2**64 - 1
STAT_KEYS = [
    "total_blocks",
    "total_insertions",
    "total_deletions",
    "total_searches",
    "bucket_hits",
    "tree_hits",
    "operation_count",
]


class Block:
    """Blocks with the same key are equal but not identical."""

    def __init__(self, key):
        self.key = key

    def __eq__(self, other):
        return isinstance(other, Block) and other.key == self.key

    __hash__ = None

    def __repr__(self):
        return f"Block({self.key})@{id(self):x}"


# Few distinct sizes so that chains form, plus both ends of the key range and
# values that only differ in the high bits (unsigned comparison).
sizes = st.one_of(
    st.integers(0, 8),
    st.sampled_from([0, 1, 2**63 - 1, 2**63, 2**64 - 2, MAX_SIZE]),
    st.integers(0, MAX_SIZE),
)
block_keys = st.integers(0, 2)


def is_search_tree_preorder(keys):
    """Whether `keys` can be the pre-order of a binary search tree."""
    stack, low = [], -1
    for key in keys:
        if key < low:
            return False
        while stack and stack[-1] < key:
            low = stack.pop()
        stack.append(key)
    return True


class TreeMachine(RuleBasedStateMachine):
    @initialize(rate=st.sampled_from([0, 1, 3, 100]))
    def create(self, rate):
        self.tree = brantor.FastRedBlackTree(sample_rate=rate)
        self.rate = rate
        self.groups = {}
        self.stats = dict.fromkeys(STAT_KEYS, 0)
        self.inserts_since_clear = 0
        self.lock_reads = 0

    # --- model helpers -------------------------------------------------------

    def best_fit_size(self, size):
        return min((key for key in self.groups if key >= size), default=None)

    def count(self):
        return sum(len(group) for group in self.groups.values())

    def removed(self, size, index):
        group = self.groups[size]
        block = group.pop(index)
        if not group:
            del self.groups[size]
        self.stats["total_blocks"] -= 1
        self.stats["total_deletions"] += 1
        return block

    # --- operations ----------------------------------------------------------

    @rule(size=sizes, key=block_keys)
    def insert(self, size, key):
        block = Block(key)
        assert self.tree.insert(size, block) is True
        group = self.groups.setdefault(size, [])
        group.insert(1, block)  # the head stays first; a lone block is the head
        for name in ("total_blocks", "total_insertions", "operation_count"):
            self.stats[name] += 1
        self.inserts_since_clear += 1

    @rule(size=sizes, keys=st.lists(block_keys, min_size=2, max_size=6))
    def insert_group(self, size, keys):
        for key in keys:
            self.insert(size, key)

    @rule(
        start=st.integers(0, MAX_SIZE - 300),
        count=st.integers(1, 300),
        step=st.sampled_from([1, -1]),
    )
    def insert_run(self, start, count, step):
        # Sorted runs of new sizes are what makes an unbalanced tree degenerate.
        for offset in range(count)[::step]:
            self.insert(start + offset, offset % 6)

    @rule(size=sizes, key=block_keys)
    def delete(self, size, key):
        probe = Block(key)
        group = self.groups.get(size, [])
        index = next((i for i, block in enumerate(group) if block == probe), None)
        assert self.tree.delete(size, probe) is (index is not None)
        if index is not None:
            self.removed(size, index)
            self.find_all_exact(size)

    @precondition(lambda self: self.groups)
    @rule(data=st.data())
    def delete_stored(self, data):
        size = data.draw(st.sampled_from(sorted(self.groups)))
        group = self.groups[size]
        index = data.draw(st.integers(0, len(group) - 1))
        target = group[index]
        # delete takes the first equal block of the group, which may precede it
        first = next(i for i, block in enumerate(group) if block == target)
        assert self.tree.delete(size, target) is True
        self.removed(size, first)
        self.find_all_exact(size)  # the rest of the group, in order and by identity

    @rule(size=sizes)
    def remove_ge(self, size):
        found = self.best_fit_size(size)
        result = self.tree.remove_ge(size)
        if found is None:
            assert result == (None, None)
        else:
            expected = self.removed(found, 0)
            assert result[0] == found and type(result[0]) is int
            assert result[1] is expected

    @precondition(lambda self: self.groups)
    @rule(data=st.data())
    def drain_smallest_sizes(self, data):
        # Removing many tree nodes in a row exercises every deletion repair.
        for _ in range(data.draw(st.integers(1, 60))):
            self.remove_ge(0)

    @rule(size=sizes)
    def find_best_fit(self, size):
        found = self.best_fit_size(size)
        result = self.tree.find_best_fit(size, alignment=4096)
        assert result is (None if found is None else self.groups[found][0])
        self.stats["total_searches"] += 1
        self.lock_reads += 1

    @rule(size=sizes)
    def find_all_exact(self, size):
        result = self.tree.find_all_exact(size)
        expected = self.groups.get(size, [])
        assert all(got is want for got, want in zip(result, expected, strict=True))
        self.stats["total_searches"] += 1
        self.lock_reads += 1

    @rule(size=st.integers(-(2**70), -1))
    def negative_sizes_find_nothing(self, size):
        assert self.tree.find_best_fit(size) is None
        assert self.tree.find_all_exact(size) == []
        assert self.tree.delete(size, Block(0)) is False
        assert self.tree.remove_ge(size) == (None, None)

    @rule()
    def clear(self):
        assert self.tree.clear() is None
        self.groups.clear()
        self.stats = dict.fromkeys(STAT_KEYS, 0)
        self.inserts_since_clear = 0

    @rule()
    def reset_circuit_breaker(self):
        assert self.tree.reset_circuit_breaker() is None
        self.stats["operation_count"] = 0
        self.stats["circuit_breaker_trips"] = 0

    @rule()
    def size_distribution(self):
        distribution = self.tree.get_size_distribution()
        assert distribution == {size: len(group) for size, group in self.groups.items()}
        assert is_search_tree_preorder(list(distribution))

    @rule()
    def get_stats(self):
        stats = self.tree.get_stats()
        self.lock_reads += 1
        sampled = self.inserts_since_clear // self.rate if self.rate else 0
        assert list(stats) == [
            *self.stats,
            "node_count",
            "height",
            "sampled_operations",
            "is_valid",
        ]
        assert stats == {
            **self.stats,
            "node_count": self.count(),
            "height": stats["height"],
            "sampled_operations": sampled,
            "is_valid": True,
        }
        # A red-black tree of n nodes is at most 2*log2(n+1) high, and no
        # binary tree is lower than log2(n+1).
        distinct = len(self.groups)
        assert math.ceil(math.log2(distinct + 1)) <= stats["height"]
        assert stats["height"] <= 2 * math.log2(distinct + 1)

    # --- after every step ----------------------------------------------------

    @invariant()
    def counts_agree(self):
        count = self.count()
        assert self.tree.size() == count
        assert len(self.tree) == count
        assert bool(self.tree) is (count > 0)
        assert repr(self.tree) == f"FastRedBlackTree(blocks={count}, native=True)"
        assert self.tree.read_lock_acquisitions == self.lock_reads


TreeMachine.TestCase.settings = settings(max_examples=200, stateful_step_count=50, deadline=None)
test_tree_against_model = TreeMachine.TestCase
