"""The `morvane` command: `info`, `analyze` and `bench`.

Every mistake of the user (a bad option, a missing file) is reported in one line on the
error stream, with a non-zero exit status, never with a traceback.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from collections.abc import Sequence

from morvane import __version__
from morvane.cli import analyze, bench, info

PROG = "morvane"

# The number of SIGPIPE, which Windows lacks.
SIGPIPE = getattr(signal, "SIGPIPE", 13)


class ArgumentParser(argparse.ArgumentParser):
    """An argument parser whose errors are one line: the program, `error:` and the reason."""

    def error(self, message: str) -> None:  # type: ignore[override]
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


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
    parser = build_parser()
    args = parser.parse_args(argv)
    command = getattr(args, "run", info.run)
    try:
        status = command(args)
        # Flushed here, so that a reader who went away is noticed below and not in the
        # interpreter's last flush.
        sys.stdout.flush()
        return status
    except KeyboardInterrupt:
        print(file=sys.stderr)
        return 128 + signal.SIGINT
    except BrokenPipeError:
        # The reader went away (`morvane analyze . | head`): nothing more to say to it, and
        # no error either. The status is the one a shell reports for a tool that the closed
        # pipe's signal ended, 128 + SIGPIPE, so that a pipeline sees the output was cut.
        # The standard output is pointed at the null device so that the interpreter's final
        # flush does not fail a second time.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + SIGPIPE
