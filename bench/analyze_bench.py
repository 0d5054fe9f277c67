"""`morvane analyze --json` on a whole standard library: wall time, CPU and peak memory.

Runs the command on the `lib/python3.10` folder of the 3.10 interpreter (or on the folder
given), once with one process and once with N worker processes, side by side, each with
its JSON written to a file, and checks that both outputs are identical. Each run is a child
of this script, started through a small launcher that reports its own resource use and that
of its children (the workers), so that the peak resident memory of every process is known:
the command's own process, and the largest of its workers.

    python bench/analyze_bench.py [--jobs N] [--repeat R] [--baseline DIR] [FOLDER]

`--baseline DIR` adds, in each round, a run of another version of the package found in DIR
(put first on PYTHONPATH), with the options every version has; its output is not compared.
"""

from __future__ import annotations

import argparse
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Any

from stdlib_folder import default_folder

# Runs `python -m morvane ARGS...` in this process, then prints, on the last line of the
# error stream, its own peak memory and CPU time and those of its children.
LAUNCHER = """
import json, resource, sys
from morvane.cli import main
try:
    status = main(sys.argv[1:])
finally:
    me = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    sys.stderr.write("\\n" + json.dumps({
        "self_rss_kb": me.ru_maxrss, "self_cpu": me.ru_utime + me.ru_stime,
        "children_rss_kb": children.ru_maxrss,
        "children_cpu": children.ru_utime + children.ru_stime,
    }) + "\\n")
sys.exit(status)
"""


def run(folder: str, jobs: int, output: str, baseline: str | None = None) -> dict[str, Any]:
    command = [sys.executable, "-c", LAUNCHER, "analyze", "--json", "--no-gpu"]
    environment = dict(os.environ)
    if baseline:
        environment["PYTHONPATH"] = baseline
    else:
        command += ["--quiet", "--jobs", str(jobs)]
    started = time.perf_counter()
    with open(output, "w") as out:
        done = subprocess.run(
            [*command, folder], stdout=out, stderr=subprocess.PIPE, text=True, env=environment
        )
    wall = time.perf_counter() - started
    usage = json.loads(done.stderr.strip().splitlines()[-1])
    errors = sum(line.startswith("morvane: error: ") for line in done.stderr.splitlines())
    # One function a line. Counted without loading the document: the peak memory of a process
    # carries over to what it starts (Linux keeps ru_maxrss across fork and exec), so this
    # process stays small for the next run's figures.
    with open(output) as written:
        functions = sum('"pattern_code": ' in line for line in written)
    return {
        "jobs": "base" if baseline else jobs,
        "wall_s": wall,
        "status": done.returncode,
        "functions": functions,
        "errors": errors,
        "parent_rss_mb": usage["self_rss_kb"] / 1024,
        "largest_worker_rss_mb": usage["children_rss_kb"] / 1024,
        "parent_cpu_s": usage["self_cpu"],
        "workers_cpu_s": usage["children_cpu"],
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?", help="folder to analyse (default: 3.10's stdlib)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--repeat", type=int, default=1, help="rounds of both runs")
    parser.add_argument("--baseline", metavar="DIR", help="another version of the package")
    args = parser.parse_args()
    folder = args.folder or default_folder()
    scratch = tempfile.mkdtemp(prefix="analyze-bench-")
    try:
        rounds = []
        for _ in range(args.repeat):
            one = run(folder, 1, os.path.join(scratch, "one.json"))
            many = run(folder, args.jobs, os.path.join(scratch, "many.json"))
            same = filecmp.cmp(
                os.path.join(scratch, "one.json"), os.path.join(scratch, "many.json"), False
            )
            base = []
            if args.baseline:
                base = [run(folder, 1, os.path.join(scratch, "base.json"), args.baseline)]
            rounds.append((base, one, many, same))
    finally:
        shutil.rmtree(scratch)
    print(f"{folder}, Python {sys.version.split()[0]}, {os.cpu_count()} CPUs")
    print(
        f"{'jobs':>4} {'wall s':>7} {'parent CPU s':>12} {'workers CPU s':>13} "
        f"{'parent MB':>9} {'worker MB':>9} {'functions':>9} {'errors':>6} identical"
    )
    for base, one, many, same in rounds:
        for row in (*base, one, many):
            print(
                f"{row['jobs']:>4} {row['wall_s']:>7.2f} {row['parent_cpu_s']:>12.2f} "
                f"{row['workers_cpu_s']:>13.2f} {row['parent_rss_mb']:>9.1f} "
                f"{row['largest_worker_rss_mb']:>9.1f} {row['functions']:>9} "
                f"{row['errors']:>6} {'yes' if same else 'NO'}"
            )
    return 0 if all(same for *_, same in rounds) else 1


if __name__ == "__main__":
    sys.exit(main())
