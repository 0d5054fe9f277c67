"""`morvane --version` and `morvane --help` against a bare interpreter's start.

Runs `python -c pass`, `python -m morvane --version` and `python -m morvane --help`, one
after the other, in rounds, and prints each one's median wall time and median CPU time (user
and system, of the child), and how much it adds to `python -c pass`. The CPU time moves less
than the wall time on a busy machine. `--baseline DIR` adds the same two commands run with
another version of the package found in DIR (put first on PYTHONPATH), in the same rounds.

    python bench/startup_bench.py [--rounds 15] [--python PYTHON] [--baseline DIR]
"""

from __future__ import annotations

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time


def timed(command: list[str], environment: dict[str, str]) -> tuple[float, float]:
    """The wall time and the CPU time of one run of `command`, in milliseconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True, env=environment)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall * 1e3, cpu * 1e3


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--python", default=sys.executable, help="the interpreter to start")
    parser.add_argument("--baseline", metavar="DIR", help="another version of the package")
    args = parser.parse_args()
    here = dict(os.environ)
    commands = {"python -c pass": ([args.python, "-c", "pass"], here)}
    versions = {"": here}
    if args.baseline:
        versions["baseline "] = {**here, "PYTHONPATH": args.baseline}
    for prefix, environment in versions.items():
        for option in ("--version", "--help"):
            command = [args.python, "-m", "morvane", option]
            commands[f"{prefix}morvane {option}"] = (command, environment)
    runs: dict[str, list[tuple[float, float]]] = {name: [] for name in commands}
    for _ in range(args.rounds):
        for name, (command, environment) in commands.items():
            runs[name].append(timed(command, environment))
    wall = {name: statistics.median(run[0] for run in done) for name, done in runs.items()}
    cpu = {name: statistics.median(run[1] for run in done) for name, done in runs.items()}
    base = "python -c pass"
    print(f"{args.python}, median of {args.rounds} interleaved runs, milliseconds")
    print(f"{'command':<26} {'wall':>6} {'added':>6} {'CPU':>6} {'added':>6}")
    for name in commands:
        print(
            f"{name:<26} {wall[name]:>6.1f} {wall[name] - wall[base]:>6.1f} "
            f"{cpu[name]:>6.1f} {cpu[name] - cpu[base]:>6.1f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
