"""tavrin's scans against their floor: one str.lower() of the same text.

On the source of argparse and typing (ASCII, about 200,000 characters): score_indicators and
score_framework_patterns as a multiple of one `text.lower()`, and quick_framework_score as a
multiple of the keyword scan. Best of seven repeats of twenty calls each, side by side in one
process.

Usage: python bench/tavrin_floor_bench.py
"""

import argparse
import inspect
import platform
import timeit
import typing

from morvane.plugins.analyzer import tavrin


def best(call, number=20):
    return min(timeit.repeat(call, number=number, repeat=7)) / number


def main():
    text = inspect.getsource(argparse) + inspect.getsource(typing)
    size = len(text)
    lower = best(text.lower)
    indicators = best(lambda: tavrin.score_indicators(text, "f"))
    framework = best(lambda: tavrin.score_framework_patterns(text))
    quick = best(lambda: tavrin.quick_framework_score(text, "numpy"))
    print(f"CPython {platform.python_version()}, {size:,} ASCII characters\n")
    print("| call | ns per character | multiple |")
    print("|---|---:|---:|")
    print(f"| `text.lower()` | {lower / size * 1e9:.3f} | 1 |")
    for name, seconds in (
        ("score_indicators", indicators),
        ("score_framework_patterns", framework),
    ):
        print(f"| `{name}` | {seconds / size * 1e9:.3f} | {seconds / lower:.2f}x lower() |")
    print(
        f"| `quick_framework_score` | {quick / size * 1e9:.3f} | "
        f"{quick / indicators:.2f}x score_indicators |"
    )


if __name__ == "__main__":
    main()
