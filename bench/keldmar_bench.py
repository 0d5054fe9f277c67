"""Native keldmar against the same algorithms in plain Python, side by side in one run.

Histories of 10**3 and 10**6 entries; each figure is the best of several runs. Run with the
interpreter that has morvane installed:  python bench/keldmar_bench.py
"""

import platform
import random
import sys
import time

from morvane.plugins.analyzer import keldmar


def degradation(history, baseline, threshold, window_start):
    if history is None:
        return False
    n = len(history)
    if n == 0 or baseline <= 0 or n < 5:
        return False
    count, total = 0, 0.0
    for entry in history:
        timestamp, metric = entry
        timestamp, metric = float(timestamp), float(metric)
        if timestamp >= window_start:
            count += 1
            total += metric
    if count < 5:
        return False
    mean = total / count
    return (baseline - mean) / baseline > threshold


def trend(history, window_start):
    if history is None or len(history) < 3:
        return 0.0
    points = []
    for entry in history:
        timestamp, metric = entry
        timestamp, metric = float(timestamp), float(metric)
        if timestamp >= window_start:
            points.append((timestamp, metric))
    m = len(points)
    if m < 3:
        return 0.0
    t0 = points[0][0]
    sx = sy = sxy = sxx = 0.0
    for timestamp, metric in points:
        x = timestamp - t0
        sx += x
        sy += metric
        sxy += x * metric
        sxx += x * x
    mean_x, mean_y = sx / m, sy / m
    s_xx = sxx - (mean_x * m) * mean_x
    s_xy = sxy - mean_y * (mean_x * m)
    if abs(s_xx) < 1e-10 or abs(mean_y) < 1e-10:
        return 0.0
    return max(min(s_xy / (mean_y * s_xx), 1.0), -1.0)


def dominant(patterns, window_size=5):
    n = len(patterns)
    if n == 0:
        return "mixed"
    counts = {}
    for name in patterns[max(n - window_size, 0) :] if window_size > 0 else []:
        if name is not None and type(name) is not str:
            raise TypeError(f"Expected str, got {type(name).__name__}")
        counts[name] = counts.get(name, 0) + 1
    result, best = "mixed", 0
    for name, count in counts.items():
        if count > best:
            result, best = name, count
    return result


def predict(history, horizon):
    n = len(history)
    if n < 10:
        return (0, 0, 0.0)
    first, last = float(history[0][0]), float(history[n - 1][0])
    span = last - first
    if not span > 0:
        return (0, 0, 0.0)
    total = 0.0
    for entry in history:
        timestamp, size = entry
        float(timestamp)
        total += float(size)
    allocations = int((horizon * n) / span)
    total_bytes = int((total * allocations) / n)
    return (allocations, total_bytes, 0.8 if n * 0.01 >= 1.0 else n * 0.008)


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
            lambda: degradation(performance, 110.0, 0.05, n / 2),
        ),
        (
            "calculate_performance_trend",
            lambda: keldmar.calculate_performance_trend(performance, n / 2),
            lambda: trend(performance, n / 2),
        ),
        (
            "detect_dominant_pattern (window = whole history)",
            lambda: keldmar.detect_dominant_pattern(patterns, n),
            lambda: dominant(patterns, n),
        ),
        (
            "predict_resource_requirements",
            lambda: keldmar.predict_resource_requirements(allocations, 60.0),
            lambda: predict(allocations, 60.0),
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
            lambda: degradation(performance, 5.0, 0.1, 0.0),
        ),
        (
            "predict_resource_requirements (shared entry)",
            lambda: keldmar.predict_resource_requirements(allocations, 60.0),
            lambda: predict(allocations, 60.0),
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
