"""`morvane analyze`: the workload pattern and estimates of every function in Python files."""

from __future__ import annotations

import argparse
import functools
import io
import math
import re
import sys
import time
from collections import Counter
from typing import Any, TextIO

from morvane.cli import jobs
from morvane.cli.analysis import THRESHOLD_HELP, FileReport, Settings, analyze_target
from morvane.cli.output import (
    COLUMNS,
    JsonLinesOutput,
    JsonOutput,
    Output,
    SortedOutput,
    TableOutput,
)
from morvane.cli.progress import ProgressBar
from morvane.cli.sources import (
    SKIPPED_FOLDERS,
    Failure,
    Target,
    UnreadableInput,
    analysis_targets,
    display_path,
    place,
)
from morvane.native import sondrel
from morvane.plugins.analyzer import WorkloadPattern

FORMATS = ("table", "json", "jsonl")

# Below this many files the analysis is over before a progress bar would tell anything.
PROGRESS_MIN_FILES = 20

DEFAULTS = Settings()

# What a worker is handed at a time: files up to this many bytes, or this many files. A
# hand-over costs as much as analysing a small file; a batch is about a tenth of a second of
# work at most, so that the output (and the progress bar) still move along.
BATCH_BYTES = 256 * 1024
BATCH_FILES = 256

# More processes than this only cost memory and start-up time, on any machine.
MAX_WORKERS = 64


def add_arguments(parser: argparse.ArgumentParser) -> None:
    *others, last = sorted(SKIPPED_FOLDERS)
    skipped = ", ".join(others) + " and " + last
    parser.description = (
        f"{parser.description} Each function's code is scored, its docstrings and comments "
        "left out. Directories are searched for *.py files and *.ipynb notebooks, leaving "
        f"out, unless named: hidden folders (.git, .tox, .venv), virtual environments, and "
        f"{skipped} folders that are not packages. One row per function: where it is "
        "defined, its qualified name, its workload pattern, its CPU and memory intensities, "
        "its NumPy, pandas and scikit-learn scores, its GPU suitability and estimated GPU "
        "speed-up, and its parallelisation potential. A summary line ends the run on the "
        "error stream."
    )
    parser.add_argument(
        "paths",
        nargs="+",
        metavar="PATH",
        help="Python file, notebook (.ipynb) or directory; - reads standard input",
    )
    form = parser.add_mutually_exclusive_group()
    form.add_argument(
        "--format",
        choices=FORMATS,
        default="table",
        help="an aligned table; one JSON document; or JSON Lines, one object per function, "
        "streamed (default: %(default)s)",
    )
    form.add_argument(
        "--json", dest="format", action="store_const", const="json", help="--format json"
    )
    parser.add_argument(
        "--explain",
        action="store_true",
        help="under each row of the table, the keywords behind each score that is not zero "
        "(JSON always has them)",
    )
    parser.add_argument(
        "--include-docs",
        action="store_true",
        help="score each function's whole text, docstrings and comments included",
    )
    parser.add_argument(
        "--sort",
        choices=list(COLUMNS),
        metavar="COLUMN",
        help="sort the rows by a column: %(choices)s (scores from the highest; "
        "default: the order in which the functions were found)",
    )
    parser.add_argument("--reverse", action="store_true", help="reverse the order of the rows")
    parser.add_argument(
        "--pattern",
        dest="patterns",
        action="append",
        type=pattern,
        metavar="NAME",
        help="show only the functions of this workload pattern (repeatable), e.g. CPU_INTENSIVE",
    )
    parser.add_argument(
        "--exclude",
        action="append",
        default=[],
        metavar="GLOB",
        help="leave out the files and folders whose name or path matches GLOB (repeatable), "
        "e.g. 'test_*.py' or 'docs/*'",
    )
    parser.add_argument(
        "-j",
        "--jobs",
        type=positive,
        default=jobs.available_cpus(),
        metavar="N",
        help="analyse in N processes (default: the CPUs this process may use, %(default)s); "
        "the output does not depend on N",
    )
    parser.add_argument(
        "-q", "--quiet", action="store_true", help="no summary line and no progress bar"
    )

    thresholds = parser.add_argument_group(
        "thresholds", "a score selects its pattern when it is strictly above its threshold"
    )
    for field, what in THRESHOLD_HELP.items():
        option = "--" + field.replace("_", "-")
        thresholds.add_argument(
            option,
            dest=field,
            type=fraction,
            default=getattr(DEFAULTS, field),
            metavar="X",
            help=f"threshold of the {what}, from 0 to 1 (default: %(default)s)",
        )

    gpu = parser.add_argument_group("GPU", "by default the host's GPU back-ends are detected")
    presence = gpu.add_mutually_exclusive_group()
    presence.add_argument(
        "--gpu",
        dest="gpu_available",
        action="store_true",
        default=None,
        help="analyse as if a GPU were present",
    )
    presence.add_argument(
        "--no-gpu", dest="gpu_available", action="store_false", help="analyse as if none were"
    )
    gpu.add_argument(
        "--compute-capability",
        type=compute_capability,
        metavar="MAJOR.MINOR",
        help="the GPU's compute capability, e.g. 8.6 (default: not known, weighs as 6.x)",
    )
    parser.set_defaults(run=run)


def fraction(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"expected a number from 0 to 1, got {text!r}")
    return value


def positive(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text!r}")
    return int(text)


def pattern(text: str) -> WorkloadPattern:
    try:
        return WorkloadPattern[text.upper()]
    except KeyError:
        names = ", ".join(WorkloadPattern.__members__)
        raise argparse.ArgumentTypeError(f"expected one of {names}, got {text!r}") from None


CAPABILITY = re.compile(r"[0-9]{1,3}(\.[0-9]{1,3})?")


def compute_capability(text: str) -> str:
    if not CAPABILITY.fullmatch(text):
        raise argparse.ArgumentTypeError(f"expected MAJOR.MINOR, such as 8.6, got {text!r}")
    return text


def run(args: argparse.Namespace) -> int:
    started = time.monotonic()
    if isinstance(sys.stdout, io.TextIOWrapper):
        # A function name the output's encoding cannot show is escaped, not fatal.
        sys.stdout.reconfigure(errors="backslashreplace")
    settings = settings_from(args)
    empty_folders: list[str] = []
    try:
        targets = list(analysis_targets(args.paths, args.exclude, empty_folders=empty_folders))
    except UnreadableInput as error:
        print(f"morvane: error: {error}", file=sys.stderr)
        return 1
    for folder in empty_folders:
        print(
            f"morvane: warning: {display_path(folder)}: no Python files or notebooks found",
            file=sys.stderr,
        )
    file_count = sum(target.failure is None for target in targets)
    progress = None
    if not args.quiet and file_count >= PROGRESS_MIN_FILES and sys.stderr.isatty():
        progress = ProgressBar(sys.stderr, file_count, "files")
    # Rows streamed to the terminal that shows the bar would be drawn over: they wait for it.
    held = progress is not None and args.format != "table" and sys.stdout.isatty()
    stream: TextIO = io.StringIO() if held else sys.stdout
    output = make_output(args, settings, stream)
    wanted = set(args.patterns or WorkloadPattern)

    analysed = 0
    counts: Counter[int] = Counter()
    errors: list[dict[str, Any]] = []
    explain = args.explain or args.format != "table"
    analyse = functools.partial(analyze_target, settings=settings, explain=explain)
    workers = max(1, min(args.jobs, file_count, MAX_WORKERS))
    reports = jobs.in_order(analyse, targets, workers, crashed, batch_share)
    for target, report in zip(targets, reports, strict=True):
        if report.failure is None:
            analysed += 1
        else:
            errors.append(error_entry(report.path, report.failure))
            where = place(report.path, report.failure.cell, report.failure.line)
            report_error(errors[-1], where, progress)
        for function in report.functions:
            if function.pattern_code in wanted:
                counts[function.pattern_code] += 1
                output.add(function)
        # Paths that failed before analysis are not in the bar's total.
        if progress and target.failure is None:
            progress.advance()
    if progress:
        progress.close()
    output.finish(errors)
    if isinstance(stream, io.StringIO):
        sys.stdout.write(stream.getvalue())
    if not args.quiet:
        elapsed = time.monotonic() - started
        print(summary(analysed, counts, len(errors), elapsed), file=sys.stderr)
    return 1 if errors else 0


def make_output(args: argparse.Namespace, settings: Settings, stream: TextIO) -> Output:
    output: Output
    if args.format == "json":
        output = JsonOutput(stream, settings)
    elif args.format == "jsonl":
        output = JsonLinesOutput(stream)
    else:
        output = TableOutput(stream, args.explain)
    sort = COLUMNS[args.sort] if args.sort else None
    if sort or args.reverse:
        output = SortedOutput(output, sort, args.reverse)
    return output


def batch_share(target: Target) -> float:
    return max(target.size / BATCH_BYTES, 1 / BATCH_FILES)


def crashed(target: Target, reason: str) -> FileReport:
    return FileReport(target.shown, [], Failure(reason))


def settings_from(args: argparse.Namespace) -> Settings:
    gpu_available = args.gpu_available
    if gpu_available is None:
        gpu_available = bool(sondrel.detect_gpu_backends()["has_gpu"])
    return Settings(
        **{field: getattr(args, field) for field in THRESHOLD_HELP},
        gpu_available=gpu_available,
        compute_capability=args.compute_capability,
        include_docs=args.include_docs,
    )


def error_entry(path: str, failure: Failure) -> dict[str, Any]:
    return {"path": path, "cell": failure.cell, "line": failure.line, "message": failure.message}


def report_error(error: dict[str, Any], place: str, progress: ProgressBar | None) -> None:
    line = f"morvane: error: {place}: {error['message']}"
    if progress:
        progress.message(line)
    else:
        print(line, file=sys.stderr)


def summary(files: int, counts: Counter[int], errors: int, seconds: float) -> str:
    """One line: how many files and functions, how many of each pattern, errors, time."""
    functions = sum(counts.values())
    per_pattern = ", ".join(
        f"{WorkloadPattern(code).name} {counts[code]}" for code in sorted(counts)
    )
    return (
        f"morvane: {_count(files, 'file')}, {_count(functions, 'function')}"
        + (f" ({per_pattern})" if per_pattern else "")
        + f", {_count(errors, 'error')}, {seconds:.1f} s"
    )


def _count(number: int, noun: str) -> str:
    return f"{number} {noun}{'' if number == 1 else 's'}"
