"""Finalisers of stored objects that use their container while it releases
them: clear(), delete(), remove_ge() and the collector drop a block only once
the tree (or stack, or pointer) is consistent and its lock is free."""

import sys

import pytest

TREE_CASES = {
    "clear": "tree.clear()",
    "delete head": "tree.delete(64, Key(0))",
    "delete chain entry": "tree.delete(64, Key(2))",
    "remove_ge": "tree.remove_ge(64)",
    "tree dropped": "del tree",
}

TREE_PROGRAM = """
from morvane.memory import brantor

seen = []


class Key:
    def __init__(self, key):
        self.key = key


class Block(Key):
    def __init__(self, key, tree):
        super().__init__(key)
        self.tree = tree

    def __eq__(self, other):
        return self.key == other.key

    def __del__(self):
        tree = self.tree
        # Asks the tree everything a pool might, locked operations included.
        seen.append((tree.size(), tree.find_best_fit(0), len(tree.find_all_exact(64))))
        tree.insert(1, None)
        tree.remove_ge(1)
        tree.get_stats()


tree = brantor.FastRedBlackTree()
# Finalisers use this tree, or another one when this one is being dropped.
used = brantor.FastRedBlackTree() if {drops_tree} else tree
for key in range(3):
    tree.insert(64, Block(key, used))
for size in (8, 16, 128):
    tree.insert(size, size)
{operation}
print(seen[0] if seen else None)
"""


@pytest.mark.parametrize("operation", TREE_CASES.values(), ids=TREE_CASES.keys())
def test_block_finaliser_uses_the_tree(child, operation):
    drops_tree = operation == "del tree"
    program = TREE_PROGRAM.format(operation=operation, drops_tree=drops_tree)
    expected = {
        "tree.clear()": "(0, None, 0)",  # the tree is already empty
        "tree.delete(64, Key(0))": "(5, 8, 2)",
        "tree.delete(64, Key(2))": "(5, 8, 2)",
        "tree.remove_ge(64)": "(5, 8, 2)",
        "del tree": "(0, None, 0)",
    }[operation]
    assert child(program) == expected + "\n"


def test_finalisers_use_stack_and_pointer_while_they_release(child):
    program = """
        import gc

        from morvane.memory import quillet

        calls = []

        class Item:
            def __init__(self, owner):
                self.owner = owner

            def __del__(self):
                owner = self.owner
                if isinstance(owner, quillet.LockFreeStack):
                    owner.push(None)
                    calls.append(("stack", owner.size(), owner.pop() is None))
                else:
                    calls.append(("pointer", owner.load() is self, owner.get_version()))
                    owner.store(None)

        stack = quillet.LockFreeStack()
        for _ in range(3):
            stack.push(Item(stack))
        while stack.size():
            stack.pop()
        pointer = quillet.AtomicPointer()
        pointer.store(Item(pointer))
        pointer.store(None)
        pointer.compare_and_swap(None, Item(pointer))
        pointer.compare_and_swap(pointer.load(), None)
        # Cycles: the collector's clear drops them while the owner is garbage too.
        stack.push(Item(stack))
        pointer.store(Item(pointer))
        del stack, pointer
        gc.collect()
        print(len(calls))
    """
    # Three popped, two replaced or swapped out, two collected.
    assert child(program) == "7\n"


PENDING_ERROR_PROGRAM = """
import ctypes

from morvane.memory import brantor, quillet

log = []


class Loud(Exception):
    def __init__(self, *args):
        log.append("exception made")
        super().__init__(*args)


class Noisy:
    def __del__(self):
        log.append("stored object freed")


def holding(kind):
    item = Noisy()
    if kind == "AtomicPointer":
        return quillet.AtomicPointer(item)
    if kind == "LockFreeStack":
        holder = quillet.LockFreeStack()
        holder.push(item)
        return holder
    holder = brantor.FastRedBlackTree()
    holder.insert(64, item)
    return holder


set_error = ctypes.pythonapi.PyErr_SetObject
set_error.argtypes = (ctypes.py_object, ctypes.py_object)
set_error.restype = None
try:
    # The container is freed while Loud is pending, set as a class and a value
    # the way C code sets it.
    [holding({kind!r}), set_error(Loud, "boom")]
except Loud as error:
    print(repr(error), log)
"""


@pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="3.12 on makes the exception when it is set"
)
@pytest.mark.parametrize("kind", ["AtomicPointer", "LockFreeStack", "FastRedBlackTree"])
def test_freeing_leaves_a_pending_exception_as_it_was_set(child, kind):
    # Freeing runs no code of the pending exception's class: the exception is
    # made later, by whoever handles it, and arrives intact.
    output = child(PENDING_ERROR_PROGRAM.format(kind=kind))
    assert output == "Loud('boom') ['stored object freed', 'exception made']\n"
