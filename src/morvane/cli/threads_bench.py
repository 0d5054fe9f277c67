"""`morvane bench --threads`: what a call costs while other threads run Python code.

Every Python-visible `AtomicCounter` method (and so every `AtomicCounterWrapper` call) gives up
the interpreter lock around its atomic step, and `FastRedBlackTree.remove_ge` around its search.
Each is a point at which a waiting thread may take the interpreter, and the caller then waits
until it gets it back. Alone that costs a few tens of nanoseconds; beside threads that run Python
code it can cost far more. This benchmark times those calls, a few that keep the lock, and the
plain-Python references (an int under a `threading.Lock`, a `SortedList` under a lock) alone and
beside 1 and 3 threads spinning in a pure-Python loop.

Figures are wall-clock microseconds per call, including the timing loop: the total time of all
calls of a cell divided by their number. A thread that never gives up the lock still shares the
interpreter: beside n busy threads it runs about 1/(n+1) of the time, so its figures grow about
(n+1)x; anything beyond that is the price of the hand-offs. The numbers of busy threads are
interleaved over several rounds, so that all cells see the same load of the machine.
"""

from __future__ import annotations

import argparse
import importlib
import json
import platform
import sys
import threading
import time
import timeit
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any

from morvane.cli.references import LockedCounter
from morvane.cli.table import format_table
from morvane.memory import quillet
from morvane.memory.brantor import FastRedBlackTree
from morvane.memory.pellan import MemoryBlock

HELP = "time the calls that give up the interpreter lock beside busy Python threads"

BUSY_THREADS = (0, 1, 3)
# Timed seconds per operation and number of busy threads, spread over the rounds.
SECONDS = 0.15
ROUNDS = 3
# `morvane bench --threads --brief`: a glance, one short round.
BRIEF_SECONDS = 0.03
BRIEF_ROUNDS = 1
# Calls are timed in chunks of about this length; a chunk is cut short after a slow one, so a
# cell never runs much past its share even when every call waits for the interpreter.
CHUNK_SECONDS = 0.001
# Time for freshly started threads to settle into competing for the interpreter.
WARM_UP_SECONDS = 0.02

TREE_BLOCKS = 1000
REQUEST = 4000  # served by the 4032-byte block of a tree of 64, 128, ... 64000-byte blocks
BATCH = 64


@dataclass(frozen=True)
class Case:
    """One operation: a statement, timed against its own objects."""

    operation: str
    gives_up_lock: bool
    statement: str
    names: dict[str, object]
    setup: str = "pass"
    # Operations per execution of the statement; figures are per operation.
    events: int = 1


class LockedSortedList:
    """Best fit as Python code does it: a SortedList of (size, sequence, block) under a Lock."""

    def __init__(self, sorted_list_type: Any) -> None:
        self.entries = sorted_list_type()
        self.sequence = 0
        self.lock = threading.Lock()

    def insert(self, size: int, block: object) -> bool:
        with self.lock:
            self.sequence += 1
            self.entries.add((size, self.sequence, block))
        return True

    def remove_ge(self, size: int) -> tuple[int | None, object]:
        with self.lock:
            index = self.entries.bisect_left((size,))
            if index == len(self.entries):
                return None, None
            found, _, block = self.entries.pop(index)
            return found, block


def _filled(tree: FastRedBlackTree | LockedSortedList) -> dict[str, object]:
    for size in range(64, 64 * (TREE_BLOCKS + 1), 64):
        tree.insert(size, MemoryBlock(size))
    return {"tree": tree, "block": MemoryBlock(REQUEST + 1)}


COUNTER_CALLS = (
    "load()",
    "store(7)",
    "increment()",
    "decrement()",
    "fetch_and_add(1)",
    "compare_and_swap(0, 0)",
)
LOCKED_INT = "int under threading.Lock: increment"
REMOVE_GE_CYCLE = f"size, block = tree.remove_ge({REQUEST})\ntree.insert(size, block)"


def cases() -> list[Case]:
    """The operations timed, those that give up the interpreter lock first."""
    counters = [
        Case(f"{kind.__name__}.{call}", True, f"counter.{call}", {"counter": kind()})
        for kind in (quillet.AtomicCounter, quillet.AtomicCounterWrapper)
        for call in COUNTER_CALLS
    ]
    others = [
        Case(
            "FastRedBlackTree: remove_ge + insert",
            True,
            REMOVE_GE_CYCLE,
            _filled(FastRedBlackTree()),
        ),
        Case(
            f"AtomicCounter.increment({BATCH}) per {BATCH} events",
            True,
            "for _ in events:\n    pending += 1\ncounter.increment(pending)\npending = 0",
            {"counter": quillet.AtomicCounter(), "events": range(BATCH)},
            setup="pending = 0",
            events=BATCH,
        ),
        Case(
            "FastRedBlackTree: find_best_fit + delete + insert",
            False,
            f"block = tree.find_best_fit({REQUEST})\n"
            "tree.delete(block.size, block)\n"
            "tree.insert(block.size, block)",
            _filled(FastRedBlackTree()),
        ),
        Case(
            "FastRedBlackTree.find_best_fit(s)",
            False,
            f"tree.find_best_fit({REQUEST})",
            _filled(FastRedBlackTree()),
        ),
        Case(
            "FastRedBlackTree: insert + delete",
            False,
            f"tree.insert({REQUEST + 1}, block)\ntree.delete({REQUEST + 1}, block)",
            _filled(FastRedBlackTree()),
        ),
        Case(
            "LockFreeStatistics.record_allocation(64)",
            False,
            "stats.record_allocation(64)",
            {"stats": quillet.LockFreeStatistics()},
        ),
        Case(
            "AtomicPointer.load()",
            False,
            "pointer.load()",
            {"pointer": quillet.AtomicPointer(0)},
        ),
        Case(
            "AtomicPointer.store(x)",
            False,
            "pointer.store(item)",
            {"pointer": quillet.AtomicPointer(), "item": object()},
        ),
        Case(
            "LockFreeStack push + pop",
            False,
            "stack.push(item)\nstack.pop()",
            {"stack": quillet.LockFreeStack(), "item": object()},
        ),
        Case(
            LOCKED_INT,
            False,
            "counter.increment()",
            {"counter": LockedCounter()},
        ),
    ]
    try:
        sorted_list = importlib.import_module("sortedcontainers").SortedList
    except ImportError:
        return counters + others
    reference = Case(
        "SortedList under threading.Lock: remove_ge + insert",
        False,
        REMOVE_GE_CYCLE,
        _filled(LockedSortedList(sorted_list)),
    )
    return [*counters, *others, reference]


@contextmanager
def busy_threads(count: int) -> Iterator[None]:
    """`count` threads spinning in a pure-Python loop until the block ends, then joined."""
    running = [True]
    started = threading.Semaphore(0)

    def spin() -> None:
        started.release()
        while running[0]:
            pass

    threads = [threading.Thread(target=spin, name=f"busy-{i}", daemon=True) for i in range(count)]
    try:
        for thread in threads:
            thread.start()
        for _ in threads:
            started.acquire()
        time.sleep(WARM_UP_SECONDS)
        yield
    finally:
        running[0] = False
        for thread in threads:
            if thread.ident is not None:
                thread.join()


def run_for(timer: timeit.Timer, seconds: float) -> tuple[float, int]:
    """Runs the statement for about `seconds` of timed calls; (seconds taken, executions)."""
    chunk = 1
    elapsed, done = 0.0, 0
    while elapsed < seconds:
        took = timer.timeit(chunk)
        elapsed += took
        done += chunk
        if took < CHUNK_SECONDS:
            chunk *= 2
        elif took > 4 * CHUNK_SECONDS:
            chunk = max(1, chunk // 2)
    return elapsed, done


def measure(
    timed: Sequence[Case], seconds: float = SECONDS, rounds: int = ROUNDS
) -> list[dict[str, Any]]:
    """Every case at every number of busy threads; µs per operation and per round."""
    timers = [timeit.Timer(case.statement, case.setup, globals=case.names) for case in timed]
    cells: dict[tuple[int, int], list[tuple[float, int]]] = {}
    for _ in range(rounds):
        for busy in BUSY_THREADS:
            with busy_threads(busy):
                for index, timer in enumerate(timers):
                    cells.setdefault((index, busy), []).append(run_for(timer, seconds / rounds))
    rows = []
    for index, case in enumerate(timed):
        row: dict[str, Any] = {"operation": case.operation, "gives_up_lock": case.gives_up_lock}
        for busy in BUSY_THREADS:
            runs = cells[index, busy]
            per_round = [1e6 * took / (done * case.events) for took, done in runs]
            row[f"busy_{busy}"] = {
                "us": 1e6 * sum(took for took, _ in runs) / (sum(n for _, n in runs) * case.events),
                "rounds_us": per_round,
            }
        rows.append(row)
    return rows


def figure(microseconds: float) -> str:
    return f"{microseconds:.{2 if microseconds < 10 else 1 if microseconds < 100 else 0}f}"


def times(ratio: float) -> str:
    return f"{ratio:.{1 if ratio < 10 else 0}f}x"


def report(rows: Sequence[dict[str, Any]], seconds: float, rounds: int, as_json: bool) -> None:
    if as_json:
        document = {
            "python": platform.python_version(),
            "unit": "microseconds per call",
            "seconds": seconds,
            "rounds": rounds,
            "switch_interval_ms": 1000 * sys.getswitchinterval(),
            "tree_blocks": TREE_BLOCKS,
            "benchmarks": rows,
        }
        print(json.dumps(document, indent=2))
        return
    print(
        f"Python {platform.python_version()}: microseconds per call, alone and beside threads "
        f"spinning in Python.\nEach figure is the mean over {seconds:g} s of calls in {rounds} "
        f"round{'s' * (rounds != 1)}; x: against the same call alone;\n"
        f"worst: the mean of its slowest round. Trees hold {TREE_BLOCKS:,} blocks; switch "
        f"interval {1000 * sys.getswitchinterval():g} ms.\n"
    )
    headers = ["OPERATION", "INTERPRETER LOCK", "ALONE"]
    for busy in BUSY_THREADS[1:]:
        headers += [f"{busy} BUSY", "x", "worst"]
    table = []
    for row in rows:
        alone = row["busy_0"]["us"]
        cells = [row["operation"], "given up" if row["gives_up_lock"] else "kept", figure(alone)]
        for busy in BUSY_THREADS[1:]:
            cell = row[f"busy_{busy}"]
            cells += [
                figure(cell["us"]),
                times(cell["us"] / alone),
                figure(max(cell["rounds_us"])),
            ]
        table.append(cells)
    print(format_table(headers, table, [False, False] + [True] * (len(headers) - 2)))
    by_name = {row["operation"]: row for row in rows}
    atomic, locked = by_name["AtomicCounter.increment()"], by_name[LOCKED_INT]
    print("\nAtomicCounter.increment() against an int under threading.Lock:")
    for busy in BUSY_THREADS:
        atomic_cell, locked_cell = atomic[f"busy_{busy}"], locked[f"busy_{busy}"]
        where = f"beside {busy} busy thread{'s' * (busy != 1)}" if busy else "alone"
        line = f"  {where}: {speed_up(locked_cell['us'], atomic_cell['us'])}"
        if busy:
            # The lock's figure from the very round in which the counter fared worst.
            worst = max(range(rounds), key=atomic_cell["rounds_us"].__getitem__)
            rounds_pair = locked_cell["rounds_us"][worst], atomic_cell["rounds_us"][worst]
            line += f" (in its worst round {speed_up(*rounds_pair)})"
        print(line)


def speed_up(reference: float, measured: float) -> str:
    ratio = reference / measured
    return f"{ratio:.1f}x faster" if ratio >= 1 else f"{1 / ratio:.1f}x slower"


def run(args: argparse.Namespace) -> int:
    if args.only:
        print(
            "morvane bench: error: argument --only: not allowed with argument --threads "
            "(see morvane bench --help)",
            file=sys.stderr,
        )
        return 2
    seconds, rounds = (BRIEF_SECONDS, BRIEF_ROUNDS) if args.brief else (SECONDS, ROUNDS)
    report(measure(cases(), seconds, rounds), seconds, rounds, args.json)
    return 0


def positive(kind: Callable[[str], float]) -> Callable[[str], float]:
    def convert(text: str) -> float:
        value = kind(text)
        if not value > 0:
            raise argparse.ArgumentTypeError(f"expected a number above 0, got {text}")
        return value

    return convert


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=HELP[0].upper() + HELP[1:] + ".")
    parser.add_argument(
        "--seconds",
        type=positive(float),
        default=SECONDS,
        help=f"timed seconds per operation and number of busy threads (default {SECONDS})",
    )
    parser.add_argument("--rounds", type=positive(int), default=ROUNDS, help=f"default {ROUNDS}")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    args = parser.parse_args(argv)
    report(measure(cases(), args.seconds, args.rounds), args.seconds, args.rounds, args.json)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
