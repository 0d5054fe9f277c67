"""Calls of morvane.memory.quillet next to the floor and to the plain-Python way.

For every operation, in one run and side by side:

- quillet: the call on a quillet object;
- floor: the same atomic step with the same positional arguments on a tiny probe extension
  (bench/probe/quillet_probe.cpp, compiled here with g++ against the running interpreter's
  headers into a temporary directory) whose methods are bare METH_FASTCALL functions;
- floor, lock released: the probe's variant that releases the interpreter lock around the step,
  as quillet's counter methods do;
- Python + Lock: the way a Python user does it today, an int (or slot, list, dict of figures)
  guarded by a threading.Lock.

Figures are nanoseconds per call with the cost of the timing loop itself subtracted (the same
loop running an empty statement); the best of several interleaved rounds. Prints a Markdown
table with the targets and whether each is met.

    python bench/quillet_bench.py [--rounds N] [--calls N]
"""

import argparse
import importlib.util
import platform
import subprocess
import sys
import sysconfig
import tempfile
import threading
import time
import timeit
from pathlib import Path

from morvane.memory import quillet

PROBE_SOURCE = Path(__file__).resolve().parent / "probe" / "quillet_probe.cpp"


def build_probe(directory):
    target = Path(directory) / ("quillet_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [
        "g++",
        "-O2",
        "-std=c++20",
        "-shared",
        "-fPIC",
        "-fvisibility=hidden",
        f"-I{sysconfig.get_paths()['include']}",
        str(PROBE_SOURCE),
        "-o",
        str(target),
    ]
    subprocess.run(command, check=True)
    spec = importlib.util.spec_from_file_location("quillet_probe", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# ---- the plain-Python way ---------------------------------------------------


class LockedCounter:
    def __init__(self, value=0):
        self._value = value
        self._lock = threading.Lock()

    def load(self):
        with self._lock:
            return self._value

    def store(self, value):
        with self._lock:
            self._value = value

    def increment(self, delta=1):
        with self._lock:
            self._value += delta
            return self._value

    def decrement(self, delta=1):
        with self._lock:
            self._value -= delta
            return self._value

    def fetch_and_add(self, delta):
        with self._lock:
            old = self._value
            self._value += delta
            return old

    def compare_and_swap(self, expected, new_value):
        with self._lock:
            if self._value == expected:
                self._value = new_value
                return True
            return False


class LockedPointer:
    def __init__(self, value=None):
        self._value = value
        self._version = 0
        self._lock = threading.Lock()

    def load(self):
        with self._lock:
            return self._value

    def store(self, value):
        with self._lock:
            self._value = value
            self._version += 1

    def compare_and_swap(self, expected, new_value):
        with self._lock:
            if self._value is expected:
                self._value = new_value
                self._version += 1
                return True
            return False

    def get_version(self):
        with self._lock:
            return self._version


class LockedStack:
    def __init__(self):
        self._items = []
        self._lock = threading.Lock()

    def push(self, item):
        with self._lock:
            self._items.append(item)

    def pop(self):
        with self._lock:
            return self._items.pop() if self._items else None

    def is_empty(self):
        with self._lock:
            return not self._items

    def size(self):
        return len(self._items)


class LockedStatistics:
    FIELDS = (
        "total_allocations total_deallocations current_allocations bytes_allocated "
        "bytes_reserved peak_allocations peak_bytes_allocated bucketed_allocations "
        "fallback_allocations alignment_padding_bytes total_allocation_time_ns "
        "total_deallocation_time_ns"
    ).split()

    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        self.figures = dict.fromkeys(self.FIELDS, 0)

    def record_allocation(self, size, is_bucketed=True, padding=0, time_ns=0):
        with self._lock:
            f = self.figures
            f["total_allocations"] += 1
            f["current_allocations"] += 1
            f["bytes_allocated"] += size
            f["bucketed_allocations" if is_bucketed else "fallback_allocations"] += 1
            if padding > 0:
                f["alignment_padding_bytes"] += padding
            if time_ns > 0:
                f["total_allocation_time_ns"] += time_ns
            f["peak_allocations"] = max(f["peak_allocations"], f["current_allocations"])
            f["peak_bytes_allocated"] = max(f["peak_bytes_allocated"], f["bytes_allocated"])

    def record_deallocation(self, size, time_ns=0):
        with self._lock:
            f = self.figures
            f["total_deallocations"] += 1
            f["current_allocations"] -= 1
            f["bytes_allocated"] -= size
            if time_ns > 0:
                f["total_deallocation_time_ns"] += time_ns

    def get_snapshot(self):
        with self._lock:
            f = dict(self.figures)
        total = f["total_allocations"]
        ratio = f["bucketed_allocations"] / total * 100.0 if total > 0 else 0.0
        deallocations = f["total_deallocations"]
        return {
            **{key: f[key] for key in self.FIELDS[:9]},
            "bucketed_allocation_ratio": f"{ratio:.1f}%",
            "alignment_padding_bytes": f["alignment_padding_bytes"],
            "average_allocation_time_ns": f["total_allocation_time_ns"] / total
            if total > 0
            else 0.0,
            "average_deallocation_time_ns": f["total_deallocation_time_ns"] / deallocations
            if deallocations > 0
            else 0.0,
            "allocation_mode": "python lock",
        }


class PythonWrapper:
    def __init__(self, initial_value=0):
        self._counter = LockedCounter(initial_value)

    def increment(self, delta=1):
        return self._counter.increment(delta)

    def load(self):
        return self._counter.load()


# ---- the operations ---------------------------------------------------------

# (operation, quillet statement, floor, floor with the lock released, Python + Lock, target)
# A target is ("floor", factor), ("nogil", factor) or ("ns", limit). Statements run with the
# names made by make_objects(); None where a reference has no counterpart.
OPERATIONS = [
    ("AtomicCounter.load()", "c.load()", "f.load()", "f.load_nogil()", "l.load()", ("floor", 1.2)),
    ("AtomicCounter.store(v)", "c.store(5)", "f.store(5)", "f.store_nogil(5)", "l.store(5)", None),
    (
        "AtomicCounter.increment()",
        "c.increment()",
        "f.increment()",
        "f.increment_nogil()",
        "l.increment()",
        ("nogil", 1.2),
    ),
    (
        "AtomicCounter.increment(d)",
        "c.increment(3)",
        "f.increment(3)",
        "f.increment_nogil(3)",
        "l.increment(3)",
        ("nogil", 1.2),
    ),
    (
        "AtomicCounter.decrement()",
        "c.decrement()",
        "f.decrement()",
        "f.decrement_nogil()",
        "l.decrement()",
        ("nogil", 1.2),
    ),
    (
        "AtomicCounter.fetch_and_add(d)",
        "c.fetch_and_add(2)",
        "f.fetch_and_add(2)",
        "f.fetch_and_add_nogil(2)",
        "l.fetch_and_add(2)",
        ("nogil", 1.2),
    ),
    (
        "AtomicCounter.compare_and_swap(e, n)",
        "cs.compare_and_swap(5, 5)",
        "fs.compare_and_swap(5, 5)",
        "fs.compare_and_swap_nogil(5, 5)",
        "ls.compare_and_swap(5, 5)",
        ("nogil", 1.2),
    ),
    ("AtomicPointer.load()", "p.load()", "fp.slot_load()", None, "lp.load()", ("ns", 100)),
    ("AtomicPointer.store(x)", "p.store(x)", "fp.slot_store(x)", None, "lp.store(x)", ("ns", 100)),
    (
        "AtomicPointer.compare_and_swap(e, n)",
        "p.compare_and_swap(x, x)",
        "fp.slot_compare_and_swap(x, x)",
        None,
        "lp.compare_and_swap(x, x)",
        ("ns", 150),
    ),
    ("AtomicPointer.get_version()", "p.get_version()", None, None, "lp.get_version()", None),
    ("LockFreeStack.push(x)", "s.push(x)", "fs.push(x)", None, "ls2.push(x)", ("ns", 200)),
    ("LockFreeStack.pop()", "s.pop()", "fs.pop()", None, "ls2.pop()", ("ns", 250)),
    ("LockFreeStack.size()", "s.size()", "fs.size()", None, "ls2.size()", ("ns", 20)),
    ("LockFreeStack.is_empty()", "s.is_empty()", None, None, "ls2.is_empty()", None),
    (
        "LockFreeStatistics.record_allocation(s)",
        "st.record_allocation(64)",
        "ft.record_allocation(64)",
        None,
        "lt.record_allocation(64)",
        ("ns", 100),
    ),
    (
        "LockFreeStatistics.record_allocation(s, b, p, t)",
        "st.record_allocation(64, False, 8, 120)",
        "ft.record_allocation(64, False, 8, 120)",
        None,
        "lt.record_allocation(64, False, 8, 120)",
        ("ns", 100),
    ),
    (
        "LockFreeStatistics.record_deallocation(s)",
        "st.record_deallocation(64)",
        None,
        None,
        "lt.record_deallocation(64)",
        None,
    ),
    (
        "LockFreeStatistics.get_snapshot()",
        "st.get_snapshot()",
        "ft.get_snapshot()",
        None,
        "lt.get_snapshot()",
        ("ns", 500),
    ),
    ("LockFreeStatistics._update_peaks(a, b)", "st._update_peaks(1, 1)", None, None, None, None),
    ("LockFreeStatistics.reset()", "st.reset()", None, None, "lt.reset()", None),
    ("PerformanceTimer.start()", "t.start()", None, None, "perf_counter_ns()", None),
    ("PerformanceTimer.elapsed_ns()", "t.elapsed_ns()", None, None, "perf_counter_ns()", None),
    ("PerformanceTimer.elapsed_us()", "t.elapsed_us()", None, None, None, None),
    ("AtomicCounter(v)", "q.AtomicCounter(5)", None, None, "LockedCounter(5)", None),
    ("AtomicPointer(x)", "q.AtomicPointer(x)", None, None, "LockedPointer(x)", None),
    ("LockFreeStack()", "q.LockFreeStack()", None, None, "LockedStack()", None),
    ("LockFreeStatistics()", "q.LockFreeStatistics()", None, None, "LockedStatistics()", None),
    ("PerformanceTimer()", "q.PerformanceTimer()", None, None, None, None),
    ("AtomicCounterWrapper(v)", "q.AtomicCounterWrapper(5)", None, None, "PythonWrapper(5)", None),
    ("AtomicCounterWrapper.increment()", "w.increment()", None, None, "pw.increment()", None),
    ("AtomicCounterWrapper.load()", "w.load()", None, None, "pw.load()", None),
]


def make_objects(probe):
    # pop runs right after push with as many calls, so it never meets an empty stack.
    return {
        "q": quillet,
        "LockedCounter": LockedCounter,
        "LockedPointer": LockedPointer,
        "LockedStack": LockedStack,
        "LockedStatistics": LockedStatistics,
        "PythonWrapper": PythonWrapper,
        "perf_counter_ns": time.perf_counter_ns,
        "x": object(),
        "c": quillet.AtomicCounter(),
        "cs": quillet.AtomicCounter(5),
        "f": probe.Probe(),
        "fs": (lambda p: (p.store(5), p)[1])(probe.Probe()),
        "l": LockedCounter(),
        "ls": LockedCounter(5),
        "p": quillet.AtomicPointer(),
        "fp": probe.Probe(),
        "lp": LockedPointer(),
        "s": quillet.LockFreeStack(),
        "ls2": LockedStack(),
        "st": quillet.LockFreeStatistics(),
        "ft": probe.Probe(),
        "lt": LockedStatistics(),
        "t": quillet.PerformanceTimer(),
        "w": quillet.AtomicCounterWrapper(),
        "pw": PythonWrapper(),
    }


def fix_pointer_objects(names):
    # compare_and_swap(x, x) succeeds on every call once the slot holds x.
    names["p"].store(names["x"])
    names["fp"].slot_store(names["x"])
    names["lp"].store(names["x"])


def time_statement(statement, names, calls):
    return timeit.Timer(statement, globals=names).timeit(calls) / calls * 1e9


def measure(calls, rounds, probe):
    names = make_objects(probe)
    fix_pointer_objects(names)
    columns = 4
    best = {op[0]: [float("inf")] * columns for op in OPERATIONS}
    empty = float("inf")
    for _ in range(rounds):
        empty = min(empty, time_statement("pass", names, calls))
        for operation, *statements, _target in OPERATIONS:
            for column, statement in enumerate(statements):
                if statement is None:
                    continue
                elapsed = time_statement(statement, names, calls)
                best[operation][column] = min(best[operation][column], elapsed)
    return {
        operation: [None if t == float("inf") else max(t - empty, 0.0) for t in figures]
        for operation, figures in best.items()
    }, empty


def verdict(target, figures):
    if target is None:
        return "", ""
    kind, bound = target
    quillet_ns, floor_ns, nogil_ns, _python = figures
    if kind == "ns":
        return f"< {bound} ns", "yes" if quillet_ns <= bound else "NO"
    reference = floor_ns if kind == "floor" else nogil_ns
    ratio = quillet_ns / reference
    label = "floor" if kind == "floor" else "floor, lock released"
    return f"<= {bound}x {label} ({ratio:.2f}x)", "yes" if ratio <= bound else "NO"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=200_000)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        probe = build_probe(directory)
        results, empty = measure(options.calls, options.rounds, probe)

    print(f"Python {platform.python_version()} ({sys.implementation.name}), {platform.machine()}")
    print(
        f"ns per call, loop overhead ({empty:.1f} ns) subtracted; best of {options.rounds} "
        f"rounds of {options.calls} calls\n"
    )
    print("| operation | quillet | floor | floor, lock released | Python + Lock | target | met |")
    print("|---|---:|---:|---:|---:|---|---|")

    def cell(value):
        return "" if value is None else f"{value:.1f}"

    for operation, *_statements, target in OPERATIONS:
        figures = results[operation]
        goal, met = verdict(target, figures)
        print(f"| {operation} | " + " | ".join(cell(v) for v in figures) + f" | {goal} | {met} |")


if __name__ == "__main__":
    main()
