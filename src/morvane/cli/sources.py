"""The Python files `morvane analyze` reads: which ones, their text and how they are shown."""

from __future__ import annotations

import fnmatch
import io
import os
import stat
import sys
import tokenize
from collections.abc import Iterable, Iterator, Sequence
from typing import NamedTuple

# Folders that are never a project's own code: tools' caches, build output, installed
# dependencies (unless they are a package). Hidden folders (.git, .tox, .nox, .venv...) are left
# out as well, and so is any folder that holds a virtual environment, whatever its name.
SKIPPED_FOLDERS = frozenset({"__pycache__", "build", "node_modules"})
VIRTUAL_ENVIRONMENT_MARKER = "pyvenv.cfg"

# Python files and Jupyter notebooks.
ANALYSED_SUFFIXES = (".py", ".ipynb")

STDIN = "-"
STDIN_NAME = "<stdin>"

# Opening a FIFO for reading waits for a writer unless it is opened without blocking.
NONBLOCK = getattr(os, "O_NONBLOCK", 0)


class Failure(NamedTuple):
    """Why a path could not be analysed, in a line, and where in the file (in which cell of a
    notebook), when known."""

    message: str
    line: int | None = None
    cell: int | None = None


def place(path: str, cell: int | None, line: int | None) -> str:
    """Where in a file, as far as known: `path`, `path:line` or `notebook.ipynb:cell 3:line`."""
    in_cell = "" if cell is None else f":cell {cell}"
    at_line = "" if line is None else f":{line}"
    return path + in_cell + at_line


class SourceError(Exception):
    """A file, or a place in it, that cannot be analysed."""

    def __init__(self, message: str, line: int | None = None) -> None:
        super().__init__(message)
        self.failure = Failure(message, line)


class UnreadableInput(Exception):
    """Standard input, named as a source, cannot be read: the run cannot go on."""


class Target(NamedTuple):
    """A path to analyse, as it is opened and as it is shown, with its content when it was
    read already (standard input) or the reason it cannot be analysed; and its size in bytes,
    when known, which tells how much work it is."""

    path: str
    shown: str
    data: bytes | None = None
    failure: Failure | None = None
    size: int = 0


def analysis_targets(
    paths: Sequence[str],
    excluded: Sequence[str] = (),
    stdin: io.BufferedIOBase | None = None,
    empty_folders: list[str] | None = None,
) -> Iterator[Target]:
    """The files to analyse, in command-line order, and the paths that cannot be analysed.

    Directories are searched for Python files and notebooks in name order, skipped folders
    left out unless named; the named ones in which none is found are added to
    `empty_folders`. `-` is the source on standard input. A file reached twice (named twice,
    or by name and through its directory) counts once.
    """
    # Spelt as paths are once normalised, so that './docs/*' matches what 'docs/*' does.
    excluded = [os.path.normpath(pattern) for pattern in excluded]
    seen: set[object] = set()
    for path in paths:
        found: Iterable[Target]
        if path == STDIN:
            found = [Target(STDIN, STDIN_NAME, read_stdin(stdin))]
        elif is_excluded(path, excluded):
            continue
        elif os.path.isdir(path):
            found = python_files(path, excluded)
            if empty_folders is not None:
                found = _noting_if_empty(found, path, empty_folders)
        elif is_missing(path):
            found = [Target(path, display_path(path), failure=Failure("no such file or directory"))]
        else:
            # Reading it tells what is wrong: a link that leads nowhere (or in a loop), a folder
            # on the way that may not be read.
            found = [Target(path, display_path(path))]
        for target in found:
            if target.failure is None:
                if target.path == STDIN:
                    identity: object = STDIN
                    target = target._replace(size=len(target.data or b""))
                else:
                    identity, size = file_identity(target.path)
                    target = target._replace(size=size)
                if identity in seen:
                    continue
                seen.add(identity)
            yield target


def read_stdin(stdin: io.BufferedIOBase | None) -> bytes:
    if stdin is None and sys.stdin is None:
        raise UnreadableInput("cannot read standard input: it is closed")
    try:
        return (stdin or sys.stdin.buffer).read()
    except OSError as error:
        raise UnreadableInput(f"cannot read standard input: {error.strerror or error}") from None
    except MemoryError:
        raise UnreadableInput("cannot read standard input: out of memory") from None


def file_identity(path: str) -> tuple[object, int]:
    """What tells two paths to one file apart from two files, its device and inode, and its
    size: one stat gives them (resolving the path instead stats every folder on the way)."""
    try:
        status = os.stat(path)
    except OSError:  # reading it will say why
        return os.path.realpath(path), 0
    return (status.st_dev, status.st_ino), status.st_size


def is_missing(path: str) -> bool:
    """Whether nothing is at `path`: not even a link, and not hidden by a folder on the way
    that may not be searched (whose permission error says more than "no such file")."""
    try:
        os.lstat(path)
    except FileNotFoundError:
        return True
    except OSError:
        return False
    return False


def _noting_if_empty(targets: Iterable[Target], folder: str, empty: list[str]) -> Iterator[Target]:
    # A folder that cannot be listed is an error of its own, not an empty one.
    found = False
    for target in targets:
        found = True
        yield target
    if not found:
        empty.append(folder)


def python_files(directory: str, excluded: Sequence[str]) -> Iterator[Target]:
    """The Python files and notebooks under `directory` in name order, and the folders that
    cannot be listed."""
    unlisted: list[OSError] = []
    for root, folders, names in os.walk(directory, onerror=unlisted.append):
        yield from _unlisted(unlisted)
        folders[:] = sorted(
            folder
            for folder in folders
            if not is_skipped_folder(root, folder)
            and not is_excluded(os.path.join(root, folder), excluded, directory)
        )
        for name in sorted(names):
            path = os.path.join(root, name)
            if name.endswith(ANALYSED_SUFFIXES) and not is_excluded(path, excluded, directory):
                yield Target(path, display_path(path))
    yield from _unlisted(unlisted)


def _unlisted(errors: list[OSError]) -> Iterator[Target]:
    for error in errors:
        path = os.fsdecode(error.filename)
        failure = Failure(f"cannot read directory: {error.strerror}")
        yield Target(path, display_path(path), failure=failure)
    errors.clear()


def is_skipped_folder(root: str, folder: str) -> bool:
    path = os.path.join(root, folder)
    if folder in SKIPPED_FOLDERS:
        # A package of that name (pip has one called build) is code, not build output.
        return not os.path.exists(os.path.join(path, "__init__.py"))
    return folder.startswith(".") or os.path.exists(os.path.join(path, VIRTUAL_ENVIRONMENT_MARKER))


def is_excluded(path: str, excluded: Sequence[str], directory: str | None = None) -> bool:
    """Whether the name or the path of `path` matches one of the (normalised) `excluded`
    patterns; for a path found in the named `directory`, its path from there counts too, so
    that 'docs/*' leaves out the docs folder of a project named by an absolute path."""
    if not excluded:
        return False
    path = os.path.normpath(path)
    names = {os.path.basename(path), path}
    if directory is not None:
        names.add(os.path.relpath(path, directory))
    return any(fnmatch.fnmatchcase(name, pattern) for name in names for pattern in excluded)


def read_source(target: Target) -> str:
    """The target's text, decoded as the interpreter decodes source files."""
    data = read_data(target)
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        return data.decode(encoding)
    except SyntaxError as error:  # an unknown or contradictory encoding declaration
        raise SourceError(f"cannot decode: {error.msg}") from None
    except (UnicodeError, LookupError) as error:
        # Undecodable bytes; or a declared codec that is not a text encoding (rot13, hex,
        # zlib_codec: LookupError) or that fails in its own way (punycode: UnicodeError).
        raise SourceError(f"cannot decode: {error}") from None


def read_data(target: Target) -> bytes:
    """The target's bytes: those read already (standard input), or else its file's."""
    return target.data if target.data is not None else read_file(target.path)


def read_file(path: str) -> bytes:
    """The bytes of the regular file `path`.

    Anything else named `*.py` is refused before it is opened: opening a device can act on
    it, opening a FIFO releases a writer waiting there, and reading either may never end. It
    is checked again once open, without blocking, in case the path changed in between.
    """
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise SourceError("not a regular file, skipped")
        descriptor = os.open(path, os.O_RDONLY | NONBLOCK)
        with open(descriptor, "rb") as file:
            if not stat.S_ISREG(os.fstat(descriptor).st_mode):
                raise SourceError("not a regular file, skipped")
            return file.read()
    except OSError as error:
        raise SourceError(f"cannot read: {error.strerror or error}") from None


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
