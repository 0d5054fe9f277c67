"""The `morvane` command: `info`, `analyze` and `bench`.

Every mistake of the user (a bad option, a missing file) is reported in one line on the
error stream, with a non-zero exit status, never with a traceback.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING

from morvane import __version__
from morvane.cli import analyze, bench, info
from morvane.cli.sources import UnreadableInput

if TYPE_CHECKING:
    from _typeshed import SupportsWrite

PROG = "morvane"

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


def build_parser() -> ArgumentParser:
    parser = ArgumentParser(
        prog=PROG,
        description="Native core of morvane: host capabilities, workload analysis of Python "
        "source, and a quick benchmark of the native primitives. Without a command, "
        "`info` runs.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    subparsers = parser.add_subparsers(
        title="commands", metavar="COMMAND", parser_class=ArgumentParser
    )
    for command in (info, analyze, bench):
        command.add_parser(subparsers)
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
    except SystemExit as done:
        if done.code == 0:  # --help or --version has printed: their output is flushed next
            return 0
        raise
    command = getattr(args, "run", info.run)
    status: int = command(args)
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
    except UnreadableInput as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return 1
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
