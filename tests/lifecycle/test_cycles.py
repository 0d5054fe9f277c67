"""Cycles that run through objects stored in the containers are collected:
the watched block must be freed, not merely unreachable. The collector
clears weak references to everything it finds unreachable before it clears
anything, so only the objects it still tracks afterwards tell whether the
block really went."""

import textwrap

import pytest

CASES = {
    "AtomicPointer": """
        pointer = quillet.AtomicPointer()
        block = Block(pointer)
        pointer.store(block)
    """,
    "AtomicPointer, initial value": """
        block = Block(None)
        block.owner = quillet.AtomicPointer(block)
    """,
    "LockFreeStack": """
        stack = quillet.LockFreeStack()
        for _ in range(3):
            stack.push(object())
        block = Block(stack)
        stack.push(block)
        stack.push(object())
    """,
    "FastRedBlackTree, tree node": """
        tree = brantor.FastRedBlackTree()
        block = Block(tree)
        tree.insert(64, block)
        for size in range(10):
            tree.insert(size, object())
    """,
    "FastRedBlackTree, chain entry": """
        tree = brantor.FastRedBlackTree()
        for _ in range(3):
            tree.insert(64, object())
        block = Block(tree)
        tree.insert(64, block)
    """,
    "LockFreeStatistics counter attribute": """
        statistics = quillet.LockFreeStatistics()
        block = Block(statistics)
        statistics.bytes_reserved = block
    """,
    # The cycle is only the container and a tuple, which has no clear of its own: the
    # block hanging off the tuple goes only if the container's clear drops what it holds.
    "AtomicPointer holding a tuple": """
        pointer = quillet.AtomicPointer()
        block = Block()
        pointer.store((pointer, block))
    """,
    "LockFreeStack holding a tuple": """
        stack = quillet.LockFreeStack()
        block = Block()
        stack.push((stack, block))
    """,
    "FastRedBlackTree holding a tuple": """
        tree = brantor.FastRedBlackTree()
        block = Block()
        tree.insert(1, (tree, block))
    """,
    "LockFreeStatistics counter attribute holding a tuple": """
        statistics = quillet.LockFreeStatistics()
        block = Block()
        statistics.bytes_reserved = (statistics, block)
    """,
    "containers inside each other": """
        stack = quillet.LockFreeStack()
        tree = brantor.FastRedBlackTree()
        pointer = quillet.AtomicPointer(tree)
        tree.insert(1, stack)
        block = Block(pointer)
        stack.push(block)
    """,
}

PROGRAM = """
import gc

from morvane.memory import brantor, quillet


class Block:
    def __init__(self, owner=None):
        self.owner = owner


def blocks_alive():
    return sum(type(thing) is Block for thing in gc.get_objects())


def build():
{body}


gc.disable()
build()
assert blocks_alive() == 1, "the cycle was freed without the collector"
gc.collect()
assert blocks_alive() == 0, "the block in the cycle through the container outlived the collection"
print("collected")
"""


@pytest.mark.parametrize("body", CASES.values(), ids=CASES.keys())
def test_cycle_through_a_stored_object_is_collected(child, body):
    program = PROGRAM.format(body=textwrap.indent(textwrap.dedent(body), "    "))
    assert child(program) == "collected\n"


CONCURRENT = """
import gc
import threading
import weakref

from morvane.memory import brantor, quillet

tree = brantor.FastRedBlackTree(sample_rate=1)
stack = quillet.LockFreeStack()
pointer = quillet.AtomicPointer()
stop = threading.Event()


class Block:
    def __init__(self, owner):
        self.owner = owner


def churn(index):
    # Shared containers in use while cycles are built and collected.
    size = 0
    while not stop.is_set():
        size = (size + 7) % 101
        tree.insert(size, Block(tree))
        tree.remove_ge(size)
        stack.push(Block(stack))
        stack.pop()
        pointer.store(Block(pointer))
        pointer.load()


threads = [threading.Thread(target=churn, args=(i,)) for i in range(3)]
for thread in threads:
    thread.start()
probes = []
for round in range(60):
    owners = [brantor.FastRedBlackTree(), quillet.LockFreeStack(), quillet.AtomicPointer()]
    blocks = [Block(owner) for owner in owners]
    owners[0].insert(round, blocks[0])
    owners[1].push(blocks[1])
    owners[2].store(blocks[2])
    probes += [weakref.ref(block) for block in blocks]
    del owners, blocks
    gc.collect()
stop.set()
for thread in threads:
    thread.join()
tree.clear()
while stack.pop() is not None:
    pass
pointer.store(None)
gc.collect()
alive = sum(probe() is not None for probe in probes)
assert alive == 0, f"{alive} cycles survived"
print(tree.size(), stack.size())
"""


def test_collections_while_containers_are_in_use(child):
    assert child(CONCURRENT) == "0 0\n"
