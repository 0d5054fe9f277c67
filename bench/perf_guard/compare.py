"""Reads the performance guard's callgrind counts, compares them with the committed
baseline and prints the table; fails when a figure grew past the tolerance.

Usage: python compare.py OUTPUT_DIR [--update]
"""

import argparse
import json
import pathlib
import sys

BASELINE = pathlib.Path(__file__).with_name("baseline.json")
# Counts repeat exactly for one build on one interpreter; between checkouts they move by
# well under 1% (paths of other lengths, an unrelated function moving in the binary). 3%
# stays clear of that and still catches a hot loop slowed by a few instructions per item
# or an import added on the start-up path.
TOLERANCE = 0.03
COLD_STARTS = {
    "cold: import sondrel + detect_capabilities()": "sondrel",
    "cold: morvane --version": "version",
}


def read_counts(path: pathlib.Path) -> tuple[str, int]:
    """(trigger description, instruction total) of one callgrind output file."""
    description, total = "", 0
    for line in path.read_text().splitlines():
        if line.startswith("desc: Trigger:"):
            description = line.split(":", 2)[2].strip()
        elif line.startswith(("totals:", "summary:")):
            total = int(line.split()[1])
    return description, total


def measured(output: pathlib.Path) -> dict[str, int]:
    counts = {}
    prefix = "Client Request: "
    # warm.<pid>.<n>: the n-th dump, in the order the workloads ran.
    dumps = sorted(output.glob("warm.*.*"), key=lambda path: int(path.suffix[1:]))
    for path in dumps:
        description, total = read_counts(path)
        if description.startswith(prefix) and not description.endswith("warm-up|1"):
            name, repeat = description[len(prefix) :].rsplit("|", 1)
            counts[name] = round(total / int(repeat))
    start = read_counts(next(output.glob("pass.*")))[1]
    for name, run in COLD_STARTS.items():
        counts[name] = read_counts(next(output.glob(f"{run}.*")))[1] - start
    return counts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", type=pathlib.Path)
    parser.add_argument("--update", action="store_true", help="rewrite the baseline")
    options = parser.parse_args()

    counts = measured(options.output)
    interpreter = (options.output / "interpreter").read_text().strip()
    if options.update:
        baseline = {"interpreter": interpreter, "instructions": counts}
        BASELINE.write_text(json.dumps(baseline, indent=2) + "\n")
        print(f"baseline rewritten for {interpreter}")
    baseline = json.loads(BASELINE.read_text())
    if baseline["interpreter"] != interpreter:
        print(
            f"the baseline was counted on {baseline['interpreter']}, this run on {interpreter}: "
            "counts of two interpreters do not compare; run scripts/perf_guard.sh --update",
            file=sys.stderr,
        )
        return 1

    print(f"instructions per call (callgrind), {interpreter}, tolerance {TOLERANCE:.0%}\n")
    print("| call | baseline | now | change |")
    print("|---|---:|---:|---:|")
    grown = []
    for name, before in baseline["instructions"].items():
        now = counts.get(name)
        if now is None:
            grown.append(f"{name}: not measured")
            continue
        change = now / before - 1
        print(f"| {name} | {before:,} | {now:,} | {change:+.1%} |")
        if change > TOLERANCE:
            grown.append(f"{name}: {change:+.1%}")
    for name in counts.keys() - baseline["instructions"].keys():
        print(f"| {name} | - | {counts[name]:,} | new |")
    if grown:
        print("\nslower than the baseline:\n  " + "\n  ".join(grown), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
