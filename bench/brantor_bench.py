"""Cost per operation of morvane.memory.brantor.FastRedBlackTree next to a SortedList.

The reference is how best fit is done in Python today: a sortedcontainers.SortedList of
(size, id) pairs searched with bisect_left, every operation under a threading.Lock. It hands
back the pair, not the block (no id-to-block map), which spares it work the tree does.

For each stored-block count n, both structures are filled with the same n random sizes, then
each operation runs a batch of k calls at that size and the cost per call is timed:
insert (n -> n + k), find_best_fit, remove_ge (n + k -> n) and delete of k stored blocks
(re-inserted afterwards, untimed). Batches alternate between tree and reference and repeat;
the fastest batch is reported, as the one least disturbed by other work on a shared machine.
Only the side-by-side ratios of one run mean much.

Usage: python bench/brantor_bench.py [--sizes 10000 100000 1000000] [--batch 20000] [--rounds 5]
"""

import argparse
import math
import platform
import random
import sys
import threading
import time

from sortedcontainers import SortedList

from morvane.memory.brantor import FastRedBlackTree
from morvane.memory.pellan import MemoryBlock

SIZE_RANGE = 1 << 30


class SortedListReference:
    """Best fit over a SortedList of (size, id) pairs, guarded by a lock."""

    def __init__(self):
        self.pairs = SortedList()
        self.lock = threading.Lock()

    def insert(self, size, block):
        with self.lock:
            self.pairs.add((size, id(block)))
        return True

    def find_best_fit(self, size):
        with self.lock:
            index = self.pairs.bisect_left((size,))
            return self.pairs[index] if index < len(self.pairs) else None

    def remove_ge(self, size):
        with self.lock:
            index = self.pairs.bisect_left((size,))
            return self.pairs.pop(index) if index < len(self.pairs) else (None, None)

    def delete(self, size, block):
        with self.lock:
            pair = (size, id(block))
            if pair in self.pairs:
                self.pairs.remove(pair)
                return True
            return False


def timed(calls):
    """Runs the calls; returns nanoseconds per call."""
    start = time.perf_counter_ns()
    for call, args in calls:
        call(*args)
    return (time.perf_counter_ns() - start) / len(calls)


def measure(structure, batch, rng):
    """One round of the four batches on a filled structure; ns per call for each."""
    sizes = [rng.randrange(SIZE_RANGE) for _ in range(batch)]
    blocks = [MemoryBlock(size) for size in sizes]
    requests = [rng.randrange(SIZE_RANGE) for _ in range(batch)]
    result = {}
    result["insert"] = timed([(structure.insert, pair) for pair in zip(sizes, blocks, strict=True)])
    result["find_best_fit"] = timed([(structure.find_best_fit, (r,)) for r in requests])
    result["remove_ge"] = timed([(structure.remove_ge, (r,)) for r in requests])
    # Delete blocks that are stored: the batch just inserted may be partly taken by remove_ge,
    # so put it back first, delete it timed, and leave the structure at n blocks again.
    for size, block in zip(sizes, blocks, strict=True):
        structure.insert(size, block)
    result["delete"] = timed([(structure.delete, pair) for pair in zip(sizes, blocks, strict=True)])
    return result


def filled(factory, sizes):
    structure = factory()
    for size in sizes:
        structure.insert(size, MemoryBlock(size))
    return structure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--batch", type=int, default=20_000, help="calls per timed batch")
    parser.add_argument("--rounds", type=int, default=5, help="batches per operation")
    options = parser.parse_args()

    print(f"interpreter: CPython {platform.python_version()} ({sys.executable})")
    print(f"batch {options.batch} calls, best of {options.rounds} rounds, ns per call\n")
    operations = ["insert", "find_best_fit", "remove_ge", "delete"]
    print("| blocks | structure | " + " | ".join(operations) + " | insert + remove_ge |")
    print("|---:|---|" + "---:|" * (len(operations) + 1))
    per_op = {}
    for n in options.sizes:
        rng = random.Random(n)
        sizes = [rng.randrange(SIZE_RANGE) for _ in range(n)]
        structures = {
            "FastRedBlackTree": filled(FastRedBlackTree, sizes),
            "SortedList + Lock": filled(SortedListReference, sizes),
        }
        rounds = {name: [] for name in structures}
        for round_number in range(options.rounds):
            for name, structure in structures.items():
                rounds[name].append(measure(structure, options.batch, random.Random(round_number)))
        for name in structures:
            best = {op: min(r[op] for r in rounds[name]) for op in operations}
            best["pair"] = best["insert"] + best["remove_ge"]
            per_op[n, name] = best
            cells = " | ".join(f"{best[op]:.0f}" for op in operations + ["pair"])
            print(f"| {n:,} | {name} | {cells} |")
        ratios = {
            op: per_op[n, "SortedList + Lock"][op] / per_op[n, "FastRedBlackTree"][op]
            for op in operations + ["pair"]
        }
        print(f"| {n:,} | speed-up | " + " | ".join(f"{ratios[op]:.1f}x" for op in ratios) + " |")
        del structures
    first, last = options.sizes[0], options.sizes[-1]
    log_growth = math.log2(last) / math.log2(first)
    print(f"\ngrowth of the tree's cost per call from {first:,} to {last:,} blocks")
    print(f"(log n grows {log_growth:.2f}x over that range):")
    for op in operations + ["pair"]:
        growth = per_op[last, "FastRedBlackTree"][op] / per_op[first, "FastRedBlackTree"][op]
        print(f"  {op}: {growth:.2f}x")


if __name__ == "__main__":
    main()
