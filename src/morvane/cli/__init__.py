"""The `morvane` command: `info`, `analyze` and `bench`.

Every mistake of the user (a bad option, a missing file) is reported in one line on the
error stream, with a non-zero exit status, never with a traceback.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence

from morvane.cli import analyze, bench, info

PROG = "morvane"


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
        return command(args)
    except KeyboardInterrupt:
        print(file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`morvane analyze . | head`): nothing more to say to it. The
        # standard output is pointed at the null device so that the interpreter's final
        # flush does not fail a second time.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
