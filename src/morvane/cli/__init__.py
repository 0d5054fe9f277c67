"""The `morvane` command: `info`, `analyze` and `bench`.

Every mistake of the user (a bad option, a missing file) is reported in one line on the
error stream, with a non-zero exit status, never with a traceback.
"""

from __future__ import annotations

import argparse
import importlib
import os
import signal
import sys
from collections.abc import Callable, Sequence

from morvane import __version__

# Not the typing module's: importing that would cost `--help` and `--version` 2 ms.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from _typeshed import SupportsWrite

PROG = "morvane"

# Each command's module, with the line `morvane --help` gives it. A module is imported only
# when its command is chosen: the native modules and the worker pool it needs take tens of
# milliseconds to load, which `--help`, `--version` and the other commands must not wait for.
COMMANDS = {
    "info": (
        "morvane.cli.info",
        "show what this host offers: cores, NUMA nodes, GPU back-ends, interpreter",
    ),
    "analyze": (
        "morvane.cli.analyze",
        "classify every function and method of Python files by workload pattern",
    ),
    "bench": (
        "morvane.cli.bench",
        "time the native primitives next to plain-Python equivalents (a few seconds)",
    ),
}
DEFAULT_COMMAND = "info"

# The number of SIGPIPE, which Windows lacks.
SIGPIPE = getattr(signal, "SIGPIPE", 13)


class ArgumentParser(argparse.ArgumentParser):
    """An argument parser whose errors are one line: the program, `error:` and the reason."""

    def error(self, message: str) -> None:  # type: ignore[override]
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")

    def _print_message(self, message: str, file: SupportsWrite[str] | None = None) -> None:
        # Unlike argparse's own, lets a failure to write through, to be reported: help or a
        # version that did not reach its reader is no success.
        if message:
            (file or sys.stderr).write(message)


class HelpFormatter(argparse.HelpFormatter):
    """argparse's help formatter, given the terminal's width: left to itself, argparse asks
    shutil, whose import costs `--help` and `--version` more than the rest of their work."""

    def __init__(self, prog: str) -> None:
        super().__init__(prog, width=terminal_columns() - 2)


def terminal_columns() -> int:
    """The width of the terminal, as shutil.get_terminal_size gives it (80 when unknown)."""
    columns = os.environ.get("COLUMNS", "")
    if columns.isdigit() and int(columns) > 0:
        return int(columns)
    try:
        return os.get_terminal_size().columns or 80
    except OSError:  # the standard output is no terminal
        return 80


class CommandParser(ArgumentParser):
    """The parser of one command, which declares the command's options (and imports its
    module) only when it is chosen. The module gives `add_arguments(parser)` and
    `run(args)`, the command's exit status."""

    def __init__(self, *args: Any, module: str, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.module = module
        self.loaded = False

    def parse_known_args(self, *args: Any, **kwargs: Any) -> Any:
        if not self.loaded:
            self.loaded = True
            command = importlib.import_module(self.module)
            self.set_defaults(run=command.run)
            command.add_arguments(self)
        return super().parse_known_args(*args, **kwargs)


def build_parser() -> ArgumentParser:
    parser = ArgumentParser(
        prog=PROG,
        formatter_class=HelpFormatter,
        description="Native core of morvane: host capabilities, workload analysis of Python "
        f"source, and a quick benchmark of the native primitives. Without a command, "
        f"`{DEFAULT_COMMAND}` runs.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    subparsers = parser.add_subparsers(
        title="commands", metavar="COMMAND", parser_class=CommandParser
    )
    for name, (module, summary) in COMMANDS.items():
        description = summary[0].upper() + summary[1:] + "."
        subparsers.add_parser(
            name,
            help=summary,
            description=description,
            formatter_class=HelpFormatter,
            module=module,
        )
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line `argv` (the process's own by default); the exit status."""
    if sys.stdout is None:  # started with its standard output closed: every command writes
        return output_failed("standard output is closed")
    previous = signal.signal(signal.SIGTERM, _terminate)
    try:
        return finish(lambda: run(argv))
    finally:
        signal.signal(signal.SIGTERM, previous)


class Terminated(BaseException):
    """SIGTERM arrived: the run stops as after an interrupt, its workers ended with it."""


def _terminate(signum: int, frame: object) -> None:
    raise Terminated


def run(argv: Sequence[str] | None) -> int:
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        if not hasattr(args, "run"):
            args = parser.parse_args([DEFAULT_COMMAND])
    except SystemExit as done:
        if done.code == 0:  # --help or --version has printed: their output is flushed next
            return 0
        raise
    status: int = args.run(args)
    return status


def finish(command: Callable[[], int]) -> int:
    """Run `command` and flush its output; a failure of either is one line, or silence for
    a reader who went away."""
    try:
        status = command()
        # Flushed here, so that a reader who went away is noticed below and not in the
        # interpreter's last flush.
        sys.stdout.flush()
        return status
    except KeyboardInterrupt:
        print(file=sys.stderr)
        return 128 + signal.SIGINT
    except Terminated:
        return 128 + signal.SIGTERM
    except BrokenPipeError:
        # The reader went away (`morvane analyze . | head`): nothing more to say to it, and
        # no error either. The status is the one a shell reports for a tool that the closed
        # pipe's signal ended, 128 + SIGPIPE, so that a pipeline sees the output was cut.
        silence_output()
        return 128 + SIGPIPE
    except OSError as error:
        # Files are read with their errors reported per file: what is left is the output
        # (a full disk, an I/O error).
        silence_output()
        return output_failed(error.strerror or str(error))


def output_failed(reason: str) -> int:
    print(f"{PROG}: error: cannot write output: {reason}", file=sys.stderr)
    return 1


def silence_output() -> None:
    # The standard output is pointed at the null device so that the interpreter's final
    # flush does not fail a second time.
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
