"""`morvane analyze`: the workload pattern and estimates of every function in Python files."""

from __future__ import annotations

import argparse
import ast
import io
import json
import math
import os
import re
import stat
import sys
import tokenize
import warnings
from collections.abc import Callable, Iterable, Iterator
from dataclasses import asdict, dataclass
from typing import Any

from morvane.cli.analysis import (
    THRESHOLD_HELP,
    FunctionReport,
    Settings,
    SourceText,
    analyze_function,
    find_functions,
)
from morvane.cli.progress import ProgressBar
from morvane.cli.table import format_table
from morvane.native import sondrel

HELP = "classify every function and method of Python files by workload pattern"

# Below this many files the analysis is over before a progress bar would tell anything.
PROGRESS_MIN_FILES = 20

DEFAULTS = Settings()


@dataclass(frozen=True)
class Column:
    header: str
    cell: Callable[[FunctionReport], str]
    sort_key: Callable[[FunctionReport], Any]
    numeric: bool


def _score(value: float) -> str:
    return f"{value:.2f}"


COLUMNS = {
    "location": Column(
        "LOCATION", lambda r: f"{r.path}:{r.line}", lambda r: (r.path, r.line), False
    ),
    "function": Column("FUNCTION", lambda r: r.name, lambda r: r.name, False),
    "pattern": Column("PATTERN", lambda r: r.pattern, lambda r: r.pattern, False),
    "numpy": Column(
        "NUMPY", lambda r: _score(r.framework_scores[0]), lambda r: r.framework_scores[0], True
    ),
    "pandas": Column(
        "PANDAS", lambda r: _score(r.framework_scores[1]), lambda r: r.framework_scores[1], True
    ),
    "sklearn": Column(
        "SKLEARN", lambda r: _score(r.framework_scores[2]), lambda r: r.framework_scores[2], True
    ),
    "gpu": Column("GPU", lambda r: _score(r.gpu_suitability), lambda r: r.gpu_suitability, True),
    "speedup": Column("SPEEDUP", lambda r: f"{r.speedup:.1f}x", lambda r: r.speedup, True),
    "parallel": Column(
        "PARALLEL", lambda r: _score(r.parallelization), lambda r: r.parallelization, True
    ),
}


def add_parser(subparsers: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = subparsers.add_parser(
        "analyze",
        help=HELP,
        description=(
            HELP[0].upper()
            + HELP[1:]
            + ". Directories are searched for *.py files, hidden directories and "
            "__pycache__ left out. One row per function: where it is defined, its qualified "
            "name, its workload pattern, its NumPy, pandas and scikit-learn scores, its GPU "
            "suitability and estimated GPU speed-up, and its parallelisation potential."
        ),
    )
    parser.add_argument("paths", nargs="+", metavar="PATH", help="Python file or directory")
    parser.add_argument("--json", action="store_true", help="print the results as JSON")
    parser.add_argument(
        "--sort",
        choices=list(COLUMNS),
        metavar="COLUMN",
        help="sort the rows by a column: %(choices)s (scores from the highest; "
        "default: the order in which the functions were found)",
    )
    parser.add_argument("--reverse", action="store_true", help="reverse the order of the rows")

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


CAPABILITY = re.compile(r"[0-9]{1,3}(\.[0-9]{1,3})?")


def compute_capability(text: str) -> str:
    if not CAPABILITY.fullmatch(text):
        raise argparse.ArgumentTypeError(f"expected MAJOR.MINOR, such as 8.6, got {text!r}")
    return text


# Opening a FIFO for reading waits for a writer unless it is opened without blocking.
NONBLOCK = getattr(os, "O_NONBLOCK", 0)


class SourceError(Exception):
    """A file, or a place in it, that cannot be analysed; the message says why in a line."""

    def __init__(self, message: str, line: int | None = None) -> None:
        super().__init__(message)
        self.line = line


# A path to analyse (no error), or a path that cannot be analysed and why.
Target = tuple[str, SourceError | None]


def run(args: argparse.Namespace) -> int:
    if isinstance(sys.stdout, io.TextIOWrapper):
        # A function name the output's encoding cannot show is escaped, not fatal.
        sys.stdout.reconfigure(errors="backslashreplace")
    settings = settings_from(args)
    targets = list(analysis_targets(args.paths))
    file_count = sum(error is None for _, error in targets)
    progress = None
    if file_count >= PROGRESS_MIN_FILES and sys.stderr.isatty():
        progress = ProgressBar(sys.stderr, file_count, "files")

    reports: list[FunctionReport] = []
    errors: list[dict[str, Any]] = []
    for path, error in targets:
        is_file = error is None
        if error is None:
            try:
                reports.extend(analyze_file(path, settings))
            except SourceError as failure:
                error = failure
        if error is not None:
            errors.append({"path": display_path(path), "line": error.line, "message": str(error)})
            report_error(errors[-1], progress)
        if progress and is_file:
            progress.advance()
    if progress:
        progress.close()

    if args.sort:
        column = COLUMNS[args.sort]
        reports.sort(key=column.sort_key, reverse=column.numeric)
    if args.reverse:
        reports.reverse()

    if args.json:
        document = {
            "settings": asdict(settings),
            "functions": [report.as_dict() for report in reports],
            "errors": errors,
        }
        print(json.dumps(document, indent=2))
    elif reports:
        print(
            format_table(
                [column.header for column in COLUMNS.values()],
                [[column.cell(report) for column in COLUMNS.values()] for report in reports],
                [column.numeric for column in COLUMNS.values()],
            )
        )
    elif not errors:
        print("morvane: no functions found", file=sys.stderr)
    return 1 if errors else 0


def settings_from(args: argparse.Namespace) -> Settings:
    gpu_available = args.gpu_available
    if gpu_available is None:
        gpu_available = bool(sondrel.detect_gpu_backends()["has_gpu"])
    return Settings(
        **{field: getattr(args, field) for field in THRESHOLD_HELP},
        gpu_available=gpu_available,
        compute_capability=args.compute_capability,
    )


def analysis_targets(paths: list[str]) -> Iterator[Target]:
    """The files to analyse, in command-line order, and the paths that cannot be analysed.

    A file reached twice (named twice, or by name and through its directory) counts once.
    """
    seen: set[str] = set()
    for path in paths:
        found: Iterable[Target]
        if os.path.isdir(path):
            found = python_files(path)
        elif os.path.exists(path):
            found = [(path, None)]
        else:
            found = [(path, SourceError("no such file or directory"))]
        for target, error in found:
            if error is None:
                real = os.path.realpath(target)
                if real in seen:
                    continue
                seen.add(real)
            yield target, error


def python_files(directory: str) -> Iterator[Target]:
    """The *.py files under `directory` in name order, hidden directories left out, and the
    directories that cannot be listed."""
    unlisted: list[OSError] = []
    for root, dirs, names in os.walk(directory, onerror=unlisted.append):
        yield from _unlisted(unlisted)
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "__pycache__")
        for name in sorted(names):
            if name.endswith(".py"):
                yield os.path.join(root, name), None
    yield from _unlisted(unlisted)


def _unlisted(errors: list[OSError]) -> Iterator[Target]:
    for error in errors:
        yield error.filename, SourceError(f"cannot read directory: {error.strerror}")
    errors.clear()


def analyze_file(path: str, settings: Settings) -> list[FunctionReport]:
    source = read_source(path)
    try:
        with warnings.catch_warnings():
            # The parser's warnings (an invalid escape, `is` with a literal) are about the
            # analysed code, not about the analysis: neither shown nor turned into errors.
            warnings.simplefilter("ignore")
            tree = ast.parse(source, filename=path)
    except SyntaxError as error:
        raise SourceError(f"cannot parse: {error.msg}", error.lineno) from None
    except (ValueError, RecursionError, MemoryError) as error:
        # Null bytes (a ValueError before Python 3.12), or nesting too deep for the parser.
        raise SourceError(f"cannot parse: {error or type(error).__name__}") from None
    shown = display_path(path)
    return [
        analyze_function(function, shown, settings)
        for function in find_functions(tree, SourceText(source))
    ]


def read_source(path: str) -> str:
    """The file's text, decoded as the interpreter decodes source files.

    The file is opened without blocking and must be a regular file: a FIFO or a device named
    `*.py` would otherwise hold the run forever, or never end.
    """
    try:
        descriptor = os.open(path, os.O_RDONLY | NONBLOCK)
        with open(descriptor, "rb") as file:
            if not stat.S_ISREG(os.fstat(descriptor).st_mode):
                raise SourceError("not a regular file, skipped")
            data = file.read()
    except OSError as error:
        raise SourceError(f"cannot read: {error.strerror or error}") from None
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        return data.decode(encoding)
    except SyntaxError as error:  # an unknown or contradictory encoding declaration
        raise SourceError(f"cannot decode: {error.msg}") from None
    except (UnicodeError, LookupError) as error:
        # Undecodable bytes; or a declared codec that is not a text encoding (rot13, hex,
        # zlib_codec: LookupError) or that fails in its own way (punycode: UnicodeError).
        raise SourceError(f"cannot decode: {error}") from None


def display_path(path: str) -> str:
    """`path` as it can be printed on one line in any encoding.

    A file name that is not valid UTF-8 reaches Python with its undecodable bytes as lone
    surrogates, which no strict encoder accepts: they are shown as `\\xNN` escapes, like
    control characters (a newline in a name would break the one-line reports).
    """
    if path.isprintable():
        return path
    text = os.fsencode(path).decode("utf-8", "backslashreplace")
    return "".join(
        char if char.isprintable() else char.encode("unicode_escape").decode("ascii")
        for char in text
    )


def report_error(error: dict[str, Any], progress: ProgressBar | None) -> None:
    place = error["path"] if error["line"] is None else f"{error['path']}:{error['line']}"
    line = f"morvane: error: {place}: {error['message']}"
    if progress:
        progress.message(line)
    else:
        print(line, file=sys.stderr)
