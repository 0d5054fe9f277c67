"""The calls the performance guard counts, each on fixed inputs.

Run under callgrind by scripts/perf_guard.sh with the marks library: for each workload
the counts are zeroed, the call runs `repeat` times, and the counts are dumped under the
workload's name. Without the marks (plain python) it runs every workload once, as a check
that they still work.
"""

import ctypes
import gc
import inspect
import sys
from collections.abc import Callable
from dataclasses import dataclass

from morvane.memory import brantor, quillet
from morvane.native import sondrel
from morvane.plugins.analyzer import keldmar, tavrin

# The name of the dump that only warms the marks up.
WARM_UP = "warm-up|1"
TREE_BLOCKS = 10_000
HISTORY_ENTRIES = 10_000


@dataclass
class Workload:
    name: str
    call: Callable[[], object]
    repeat: int


def scan_texts() -> dict[str, str]:
    """A fixed ASCII text of about 220,000 characters (two standard-library modules, fixed
    for a given interpreter) and the same with one character beyond Latin-1, which takes
    the path that lowers with str.lower()."""
    import argparse
    import typing

    ascii_text = inspect.getsource(argparse) + inspect.getsource(typing)
    return {"ascii": ascii_text, "non-ASCII": ascii_text.replace("e", "\u0394", 1)}


def filled_tree() -> brantor.FastRedBlackTree:
    tree = brantor.FastRedBlackTree()
    for index in range(TREE_BLOCKS):
        tree.insert(16 + (index * 7919) % (TREE_BLOCKS * 4), object())
    return tree


def workloads() -> list[Workload]:
    counter = quillet.AtomicCounter()
    statistics = quillet.LockFreeStatistics()
    stack = quillet.LockFreeStack()
    tree = filled_tree()
    block = object()

    def insert_and_remove_ge() -> None:
        tree.insert(20_000, block)
        tree.remove_ge(20_000)

    def push_and_pop() -> None:
        stack.push(block)
        stack.pop()

    history = [(float(index), 100.0 + (index % 17)) for index in range(HISTORY_ENTRIES)]
    found = [
        Workload("AtomicCounter.increment", counter.increment, 2000),
        Workload("AtomicCounter.load", counter.load, 2000),
        Workload(
            "LockFreeStatistics.record_allocation",
            lambda: statistics.record_allocation(64, padding=8, time_ns=5),
            2000,
        ),
        Workload("LockFreeStatistics.get_snapshot", statistics.get_snapshot, 500),
        Workload("LockFreeStack push + pop", push_and_pop, 1000),
        Workload("tree insert + remove_ge (10^4 blocks)", insert_and_remove_ge, 1000),
        Workload("tree find_best_fit (10^4 blocks)", lambda: tree.find_best_fit(30_001), 1000),
        Workload(
            "keldmar calculate_performance_trend (10^4 entries)",
            lambda: keldmar.calculate_performance_trend(history, 0.0),
            20,
        ),
        Workload("sondrel detect_capabilities (warm)", sondrel.detect_capabilities, 20),
    ]
    for label, text in scan_texts().items():
        found += [
            Workload(
                f"tavrin score_indicators ({label})",
                lambda t=text: tavrin.score_indicators(t, "f"),
                5,
            ),
            Workload(
                f"tavrin score_framework_patterns ({label})",
                lambda t=text: tavrin.score_framework_patterns(t),
                5,
            ),
            Workload(
                f"tavrin quick_framework_score ({label})",
                lambda t=text: tavrin.quick_framework_score(t, "numpy"),
                5,
            ),
        ]
    return found


def main() -> None:
    marks = ctypes.CDLL(sys.argv[1]) if len(sys.argv) > 1 else None
    if marks is not None:
        # The first calls through ctypes do one-off work (symbol lookup, call setup) whose
        # cost depends on what else is loaded: done here, outside every count.
        marks.perf_guard_zero()
        marks.perf_guard_dump(WARM_UP.encode())
    for workload in workloads():
        workload.call()  # warm: caches and first-call work are not counted
        if marks is None:
            continue
        # No collection inside a count: when one runs depends on everything allocated
        # before, so an import added anywhere would move the figures of every call.
        gc.collect()
        gc.disable()
        marks.perf_guard_zero()
        for _ in range(workload.repeat):
            workload.call()
        marks.perf_guard_dump(f"{workload.name}|{workload.repeat}".encode())
        gc.enable()


if __name__ == "__main__":
    main()
