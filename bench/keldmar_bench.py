"""Native keldmar against the same algorithms in plain Python (reference.py), side by side.

Histories of 10**3 and 10**6 entries; each figure is the best of several runs. Run with the
interpreter that has morvane installed:  python bench/keldmar_bench.py
"""

import platform
import random
import sys
import time

import reference

from morvane.plugins.analyzer import keldmar

PATTERNS = ["cpu_bound", "memory_bound", "io_bound", "mixed_numeric", "vectorized", "sparse"]


def workloads(n):
    rng = random.Random(n)
    performance = [(float(i), 100.0 - i * 0.001 + rng.random()) for i in range(n)]
    allocations = [(i * 0.01, rng.randrange(16, 65536)) for i in range(n)]
    patterns = [rng.choice(PATTERNS) for _ in range(n)]
    return [
        (
            "detect_performance_degradation",
            lambda: keldmar.detect_performance_degradation(performance, 110.0, 0.05, n / 2),
            lambda: reference.detect_performance_degradation(performance, 110.0, 0.05, n / 2),
        ),
        (
            "calculate_performance_trend",
            lambda: keldmar.calculate_performance_trend(performance, n / 2),
            lambda: reference.calculate_performance_trend(performance, n / 2),
        ),
        (
            "detect_dominant_pattern (window = whole history)",
            lambda: keldmar.detect_dominant_pattern(patterns, n),
            lambda: reference.detect_dominant_pattern(patterns, n),
        ),
        (
            "predict_resource_requirements",
            lambda: keldmar.predict_resource_requirements(allocations, 60.0),
            lambda: reference.predict_resource_requirements(allocations, 60.0),
        ),
    ]


def shared_entry_workloads(n):
    """One entry object repeated: the same work without streaming 10**6 objects from memory."""
    performance = [(1.0, 2.0)] * n
    allocations = [(0.0, 64)] + [(1.0, 64)] * (n - 1)
    return [
        (
            "detect_performance_degradation (shared entry)",
            lambda: keldmar.detect_performance_degradation(performance, 5.0, 0.1, 0.0),
            lambda: reference.detect_performance_degradation(performance, 5.0, 0.1, 0.0),
        ),
        (
            "predict_resource_requirements (shared entry)",
            lambda: keldmar.predict_resource_requirements(allocations, 60.0),
            lambda: reference.predict_resource_requirements(allocations, 60.0),
        ),
    ]


def best_time(function, repeats, loops):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(loops):
            function()
        best = min(best, (time.perf_counter() - start) / loops)
    return best


def main():
    print(f"Python {platform.python_version()} ({sys.implementation.name}), {platform.machine()}")
    print(f"{'function':<50} {'entries':>9} {'native':>12} {'python':>12} {'ratio':>8}")
    runs = [
        (10**3, 7, 200, workloads),
        (10**6, 5, 1, workloads),
        (10**6, 5, 1, shared_entry_workloads),
    ]
    for n, repeats, loops, make in runs:
        for name, native, python in make(n):
            assert native() == python(), name
            native_time = best_time(native, repeats, loops)
            python_time = best_time(python, repeats, loops)
            print(
                f"{name:<50} {n:>9} {native_time * 1e6:>10.1f}us {python_time * 1e6:>10.1f}us"
                f" {python_time / native_time:>7.1f}x"
            )


if __name__ == "__main__":
    main()
