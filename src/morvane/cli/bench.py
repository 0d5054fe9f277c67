"""`morvane bench`: the native primitives next to their plain-Python equivalents.

A quick look, a few seconds long, at what the native modules save per call on this host.
The plain-Python side does the same work the way Python code would do it safely from several
threads: state under a `threading.Lock`, best fit with `bisect`, keywords with `in`. Each
figure is the best of several timed batches, in nanoseconds per call including the timing
loop; only the ratio of two figures of one run means much on a busy machine.
"""

from __future__ import annotations

import argparse
import json
import platform
import timeit
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from morvane.cli import threads_bench
from morvane.cli.references import (
    LockedCounter,
    LockedStack,
    LockedStatistics,
    SortedBlocks,
)
from morvane.cli.table import format_table
from morvane.memory import quillet
from morvane.memory.brantor import FastRedBlackTree
from morvane.memory.pellan import MemoryBlock
from morvane.plugins.analyzer import tavrin
from morvane.plugins.analyzer.vocabulary import FRAMEWORK_KEYWORDS


@dataclass(frozen=True)
class Timing:
    """How long each batch of calls runs, and how many batches each side gets."""

    batch_seconds: float
    repeats: int


FULL = Timing(batch_seconds=0.01, repeats=15)
# A glance: the figures move more from run to run.
BRIEF = Timing(batch_seconds=0.002, repeats=3)


def plain_framework_scores(code: str) -> tuple[float, ...]:
    text = code.lower()
    return tuple(
        min(sum(keyword in text for keyword in keywords) / len(keywords), 1.0)
        for keywords in FRAMEWORK_KEYWORDS.values()
    )


TYPICAL_FUNCTION = '''
def normalise_columns(frame, columns):
    """Scale each column to zero mean and unit variance, skipping constant ones."""
    result = {}
    for name in columns:
        values = np.asarray(frame[name], dtype=float)
        spread = values.std()
        if spread == 0:
            result[name] = values - values.mean()
            continue
        result[name] = (values - values.mean()) / spread
    return pd.DataFrame(result, index=frame.index)
'''


@dataclass(frozen=True)
class Case:
    """One operation: the statement timed, run once against the names of each side."""

    name: str
    operation: str
    plain: str
    statement: str
    native: Callable[[], dict[str, object]]
    python: Callable[[], dict[str, object]]


def _filled(tree: FastRedBlackTree | SortedBlocks) -> FastRedBlackTree | SortedBlocks:
    # A thousand blocks stay in while each timed statement adds one and takes it back out.
    for size in range(64, 64 * 1001, 64):
        tree.insert(size, MemoryBlock(size))
    return tree


def _counter_case(name: str, method: str, arguments: str = "") -> Case:
    """One AtomicCounter method against the same call on an int under a lock."""
    return Case(
        name,
        f"AtomicCounter.{method}()",
        "int under threading.Lock",
        f"counter.{method}({arguments})",
        lambda: {"counter": quillet.AtomicCounter()},
        lambda: {"counter": LockedCounter()},
    )


# The benchmarks, in the order they run and are shown; one entry each.
CASES = (
    _counter_case("counter-increment", "increment"),
    _counter_case("counter-load", "load"),
    _counter_case("counter-cas", "compare_and_swap", "0, 0"),
    Case(
        "stack",
        "LockFreeStack push + pop",
        "list under threading.Lock",
        "stack.push(item); stack.pop()",
        lambda: {"stack": quillet.LockFreeStack(), "item": object()},
        lambda: {"stack": LockedStack(), "item": object()},
    ),
    Case(
        "statistics",
        "LockFreeStatistics.record_allocation()",
        "ints under threading.Lock",
        "stats.record_allocation(64)",
        lambda: {"stats": quillet.LockFreeStatistics()},
        lambda: {"stats": LockedStatistics()},
    ),
    Case(
        "tree",
        "FastRedBlackTree insert + remove_ge",
        "bisect on a list under a Lock",
        "tree.insert(4000, block); tree.remove_ge(3990)",
        lambda: {"tree": _filled(FastRedBlackTree()), "block": MemoryBlock(4000)},
        lambda: {"tree": _filled(SortedBlocks()), "block": MemoryBlock(4000)},
    ),
    Case(
        "framework-scores",
        "score_framework_patterns()",
        "str.lower() and `in` per keyword",
        "score(code)",
        lambda: {"score": tavrin.score_framework_patterns, "code": TYPICAL_FUNCTION},
        lambda: {"score": plain_framework_scores, "code": TYPICAL_FUNCTION},
    ),
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    parser.add_argument(
        "--brief",
        action="store_true",
        help=f"{BRIEF.repeats} short batches a side instead of {FULL.repeats}: a glance, "
        "less steady",
    )
    parser.add_argument(
        "--only",
        action="append",
        choices=[case.name for case in CASES],
        metavar="NAME",
        help="run only this benchmark (repeatable): %(choices)s",
    )
    parser.add_argument(
        "--threads",
        action="store_const",
        dest="run",
        const=threads_bench.run,
        help=f"{threads_bench.HELP} (about 15 s)",
    )
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    timing = BRIEF if args.brief else FULL
    chosen = [case for case in CASES if not args.only or case.name in args.only]
    rows = [measure(case, timing) for case in chosen]
    if args.json:
        document = {
            "python": platform.python_version(),
            "unit": "ns per call",
            "repeats": timing.repeats,
            "benchmarks": rows,
        }
        print(json.dumps(document, indent=2))
        return 0
    print(f"Python {platform.python_version()}, nanoseconds per call (best of {timing.repeats})\n")
    print(
        format_table(
            ["OPERATION", "NATIVE ns", "PYTHON ns", "SPEED-UP", "PLAIN PYTHON"],
            [
                [
                    row["operation"],
                    f"{row['native_ns']:.0f}",
                    f"{row['python_ns']:.0f}",
                    f"{row['speedup']:.1f}x",
                    row["plain"],
                ]
                for row in rows
            ],
            [False, True, True, True, False],
        )
    )
    return 0


def measure(case: Case, timing: Timing) -> dict[str, Any]:
    """Both sides of a case, their batches interleaved so that both see the same load."""
    native_timer = timeit.Timer(case.statement, globals=case.native())
    python_timer = timeit.Timer(case.statement, globals=case.python())
    native_calls = calls_per_batch(native_timer, timing.batch_seconds)
    python_calls = calls_per_batch(python_timer, timing.batch_seconds)
    native_best = python_best = float("inf")
    for _ in range(timing.repeats):
        native_best = min(native_best, native_timer.timeit(native_calls) / native_calls)
        python_best = min(python_best, python_timer.timeit(python_calls) / python_calls)
    return {
        "name": case.name,
        "operation": case.operation,
        "plain": case.plain,
        "native_ns": native_best * 1e9,
        "python_ns": python_best * 1e9,
        "speedup": python_best / native_best,
    }


def calls_per_batch(timer: timeit.Timer, batch_seconds: float) -> int:
    calls = 1
    while True:
        elapsed = timer.timeit(calls)
        if elapsed >= batch_seconds / 10:
            return max(1, int(calls * batch_seconds / elapsed))
        calls *= 10
