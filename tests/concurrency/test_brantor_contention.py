"""FastRedBlackTree under many threads doing mixed reads and writes."""

import math
import random
import sys
import threading
from collections import Counter

from morvane.memory import brantor, quillet

THREADS = 8


class Block:
    def __init__(self, owner, number):
        self.owner, self.number = owner, number


def test_mixed_operations_account_for_every_block(run_threads):
    tree = brantor.FastRedBlackTree(sample_rate=7)
    rounds = 600

    def worker(index):
        chooser = random.Random(index)
        log = {"inserted": [], "taken": [], "deleted": [], "locked_reads": 0}
        mine = []
        for number in range(rounds):
            step = chooser.randrange(10)
            size = chooser.choice([chooser.randrange(16), chooser.randrange(2**64)])
            if step < 4:
                block = Block(index, number)
                assert tree.insert(size, block) is True
                log["inserted"].append((size, block))
                mine.append((size, block))
            elif step == 4:
                taken = tree.remove_ge(chooser.randrange(20))
                if taken != (None, None):
                    log["taken"].append(taken)
            elif step == 5 and mine:
                size, block = mine.pop(chooser.randrange(len(mine)))
                if tree.delete(size, block):
                    log["deleted"].append((size, block))
            elif step == 6:
                found = tree.find_best_fit(size)
                assert found is None or isinstance(found, Block)
                log["locked_reads"] += 1
            elif step == 7:
                assert all(isinstance(block, Block) for block in tree.find_all_exact(size % 16))
                log["locked_reads"] += 1
            elif step == 8:
                stats = tree.get_stats()
                assert stats["node_count"] >= 0 and stats["is_valid"] is True
                log["locked_reads"] += 1
            else:
                distribution = tree.get_size_distribution()
                assert all(count >= 1 for count in distribution.values())
                tree.size(), len(tree), bool(tree), repr(tree)
        return log

    logs = run_threads(*[worker] * THREADS)
    inserted = [entry for log in logs for entry in log["inserted"]]
    removed = [entry for log in logs for entry in log["taken"] + log["deleted"]]
    reads = sum(log["locked_reads"] for log in logs)

    stats = tree.get_stats()
    distinct = len(tree.get_size_distribution())
    assert stats["height"] <= 2 * math.log2(distinct + 1)
    assert stats["total_insertions"] == stats["operation_count"] == len(inserted)
    assert stats["total_deletions"] == len(removed)
    assert stats["total_blocks"] == stats["node_count"] == len(inserted) - len(removed)
    assert stats["sampled_operations"] == len(inserted) // 7
    assert tree.read_lock_acquisitions == reads + 1

    remaining = []
    while tree:
        remaining.append(tree.remove_ge(0))
    # Every block came out exactly once, under the size it went in with.
    ids = Counter((size, id(block)) for size, block in removed + remaining)
    assert ids == Counter((size, id(block)) for size, block in inserted)
    assert tree.size() == 0 and tree.get_size_distribution() == {}


def test_blocks_moved_between_trees_are_conserved(run_threads):
    source, target = brantor.FastRedBlackTree(), brantor.FastRedBlackTree(sample_rate=1)
    blocks = [Block(0, number) for number in range(2000)]
    for number, block in enumerate(blocks):
        source.insert(number % 97, block)
    watched = blocks[0]
    before = sys.getrefcount(watched)

    def mover(index):
        moved = 0
        while True:
            size, block = source.remove_ge(index * 10)
            if block is None:
                size, block = source.remove_ge(0)
                if block is None:
                    return moved
            target.insert(size, block)
            moved += 1
            if moved % 25 == 0:
                target.find_best_fit(size)

    moved = sum(run_threads(*[mover] * THREADS))
    assert moved == len(blocks)
    assert len(source) == 0 and len(target) == len(blocks)
    assert target.get_stats()["sampled_operations"] == len(blocks)
    distribution = target.get_size_distribution()
    assert distribution == dict(Counter(number % 97 for number in range(len(blocks))))
    assert sys.getrefcount(watched) == before
    target.clear()
    assert sys.getrefcount(watched) == before - 1


def test_clear_racing_with_writers_and_readers_releases_every_block(run_threads):
    tree = brantor.FastRedBlackTree(sample_rate=1)
    shared = [Block(0, number) for number in range(16)]
    before = [sys.getrefcount(block) for block in shared]

    def writer(index):
        for number in range(800):
            block = shared[(index + number) % len(shared)]
            tree.insert(number % 32, block)
            if number % 3 == 0:
                tree.remove_ge(number % 40)
            if number % 5 == 0:
                tree.delete(number % 32, block)

    def reader(index):
        for number in range(800):
            tree.find_best_fit(number % 40)
            tree.find_all_exact(number % 32)
            if number % 20 == 0:
                tree.get_stats()
                tree.get_size_distribution()

    def clearer(index):
        for _ in range(60):
            tree.clear()
            tree.reset_circuit_breaker()

    run_threads(*[writer] * 4, reader, reader, clearer, clearer)
    stats = tree.get_stats()
    assert stats["node_count"] == stats["total_blocks"] == len(tree)
    assert stats["total_blocks"] == stats["total_insertions"] - stats["total_deletions"]
    tree.clear()
    assert len(tree) == 0 and tree.get_size_distribution() == {}
    assert [sys.getrefcount(block) for block in shared] == before


class NativeCounter(quillet.AtomicCounter):
    """Not the exact type, so the tree calls its increment like any object's;
    the inherited increment gives up the interpreter lock while it counts."""


def test_clear_while_an_insert_is_counting_keeps_the_counter_alive(run_threads, monkeypatch):
    # clear() on another thread replaces the counter while insert's call to it
    # waits without the interpreter lock; the call must still own the counter
    # (a use after free that AddressSanitizer reports otherwise).
    monkeypatch.setattr(brantor, "AtomicCounter", NativeCounter)
    tree = brantor.FastRedBlackTree(sample_rate=1)
    done = threading.Event()

    def inserter(index):
        block = Block(index, 0)
        try:
            for number in range(20000):
                tree.insert(number % 7, block)
        finally:
            done.set()

    def clearer(index):
        clears = 0
        while not done.is_set():
            tree.clear()
            clears += 1
        return clears

    run_threads(inserter, clearer)
    stats = tree.get_stats()
    assert stats["total_insertions"] == stats["node_count"] == len(tree)
    assert stats["sampled_operations"] == len(tree)
