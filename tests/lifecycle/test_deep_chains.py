"""Dropping a chain of a few hundred thousand containers, each holding the
next, is as safe as dropping a list chain of the same depth."""

import pytest

DEPTH = 300_000

LINKS = {
    "AtomicPointer": "quillet.AtomicPointer(inner)",
    "LockFreeStack": "stack_holding(inner)",
    "FastRedBlackTree": "tree_holding(inner)",
    "LockFreeStatistics": "statistics_holding(inner)",
    "mixed": "[quillet.AtomicPointer, stack_holding, tree_holding][depth % 3](inner)",
}

PROGRAM = """
import gc
import sys
import weakref

from morvane.memory import brantor, quillet


class Leaf:
    pass


def stack_holding(item):
    stack = quillet.LockFreeStack()
    stack.push(item)
    return stack


def tree_holding(item):
    tree = brantor.FastRedBlackTree()
    tree.insert(1, item)
    return tree


def statistics_holding(item):
    statistics = quillet.LockFreeStatistics()
    statistics.bytes_reserved = item
    return statistics


gc.disable()  # the drop itself must be deep-safe, not a collection
leaf = Leaf()
probe = weakref.ref(leaf)
inner = leaf
for depth in range({depth}):
    inner = {link}
del leaf
inner = None
assert probe() is None, "the chain was not freed"
print("freed")
"""


@pytest.mark.parametrize("link", LINKS.values(), ids=LINKS.keys())
def test_deep_chain_is_freed(child, link):
    assert child(PROGRAM.format(depth=DEPTH, link=link)) == "freed\n"


def test_deep_chain_in_a_collected_cycle(child):
    # The collector's clear drops the chain's head the same way.
    program = """
        import gc
        import weakref

        from morvane.memory import quillet

        class Leaf:
            pass

        leaf = Leaf()
        probe = weakref.ref(leaf)
        inner = leaf
        for _ in range(300_000):
            inner = quillet.AtomicPointer(inner)
        head = quillet.AtomicPointer(inner)
        leaf.back = head  # the leaf closes a cycle through the whole chain
        del leaf, inner, head
        gc.collect()
        assert probe() is None
        print("freed")
    """
    assert child(program) == "freed\n"
