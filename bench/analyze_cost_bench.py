"""The CPU `morvane analyze --jobs 1` spends against a bare `ast.parse` of the same files.

Two measures, each in rounds that interleave the two sides so that both see the same load:

- a whole folder (by default the standard library of the 3.10 interpreter, without
  site-packages): the CPU time of `morvane analyze --jobs 1` (command and worker), its
  output to the null device, against that of a process that reads and parses the same files
  with `ast.parse`;
- many tiny files (by default 10,000 of one short function each), the same two ways.

    python bench/analyze_cost_bench.py [--rounds 2] [--format table] [--tiny 10000] [FOLDER]

`--baseline DIR` adds, in each round, the command of another version of the package found
in DIR (put first on PYTHONPATH).
"""

from __future__ import annotations

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

from stdlib_folder import default_folder

# Reads and parses every file that `morvane analyze` would, as plainly as Python can.
BARE_PARSE = """
import ast, sys, warnings
from morvane.cli.sources import analysis_targets, read_source
warnings.simplefilter("ignore")
targets = list(analysis_targets(sys.argv[1:2], ["site-packages"]))
sys.stderr.write(f"{len(targets)} files\\n")
for target in targets:
    try:
        ast.parse(read_source(target), filename=target.shown)
    except (SyntaxError, ValueError, Exception):
        pass
"""


def cpu_of(command: list[str], environment: dict[str, str]) -> float:
    """The CPU seconds (user and system) of `command` and every process it started."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def tiny_files(folder: str, count: int) -> None:
    for number in range(count):
        with open(os.path.join(folder, f"t{number:05}.py"), "w") as file:
            file.write(f"def tiny_{number}(x):\n    return x + {number}\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?", help="folder to analyse (default: 3.10's stdlib)")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--format", default="table", help="the output format of the command")
    parser.add_argument("--tiny", type=int, default=10000, help="how many tiny files")
    parser.add_argument("--baseline", metavar="DIR", help="another version of the package")
    args = parser.parse_args()
    folder = args.folder or default_folder()
    scratch = tempfile.mkdtemp(prefix="analyze-cost-")
    try:
        tiny_files(scratch, args.tiny)
        here = dict(os.environ)
        analyze = [sys.executable, "-m", "morvane", "analyze", "--quiet", "--no-gpu", "--jobs", "1"]
        sides = {"ast.parse": ([sys.executable, "-c", BARE_PARSE], here)}
        sides["morvane analyze"] = ([*analyze, "--format", args.format], here)
        if args.baseline:
            # Options every version has: the table, or --json.
            form = ["--json"] if args.format == "json" else []
            sides["baseline"] = ([*analyze, *form], {**here, "PYTHONPATH": args.baseline})
        figures: dict[tuple[str, str], list[float]] = {}
        for _ in range(args.rounds):
            for target, path, exclude in (
                ("folder", folder, ["--exclude", "site-packages"]),
                ("tiny", scratch, []),
            ):
                for side, (command, environment) in sides.items():
                    extra = [path] if side == "ast.parse" else [*exclude, path]
                    seconds = cpu_of([*command, *extra], environment)
                    figures.setdefault((target, side), []).append(seconds)
    finally:
        shutil.rmtree(scratch)
    print(f"{folder} and {args.tiny} tiny files, Python {sys.version.split()[0]}, --format")
    print(f"{args.format}; CPU seconds, each round's figure, then the median")
    print(f"{'files':<7} {'side':<16} {'rounds':<24} {'median':>7} {'x parse':>8}")
    for target in ("folder", "tiny"):
        parse = statistics.median(figures[(target, "ast.parse")])
        for side in sides:
            values = figures[(target, side)]
            median = statistics.median(values)
            rounds = " ".join(f"{value:.2f}" for value in values)
            print(f"{target:<7} {side:<16} {rounds:<24} {median:>7.2f} {median / parse:>8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
