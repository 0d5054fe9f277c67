"""Plain-text tables with aligned columns, measured in the columns a terminal gives text."""

from __future__ import annotations

import re
import unicodedata
from collections.abc import Iterable, Iterator, Sequence

ELLIPSIS = "…"


def display_width(text: str) -> int:
    """How many terminal columns `text` takes: two for a wide character (CJK), none for a
    combining one."""
    if is_narrow(text):
        return len(text)
    return len(text) + sum(map(_extra_width, NON_ASCII.findall(text)))


def is_narrow(text: str) -> bool:
    """Whether each character of `text` takes one column, as in ASCII text and in a cut one
    (most paths of an installed library are long enough to be cut)."""
    return text.isascii() or text.replace(ELLIPSIS, "").isascii()


NON_ASCII = re.compile(r"[^\x00-\x7f]")


def _extra_width(char: str) -> int:
    if unicodedata.combining(char):
        return -1
    return 1 if unicodedata.east_asian_width(char) in "WF" else 0


def cut(text: str, cap: int) -> str:
    """`text` if it fits in `cap` columns; otherwise its end, after an ellipsis, in `cap`
    columns or one less (a wide character does not split)."""
    if display_width(text) <= cap:
        return text
    if text.isascii():
        return ELLIPSIS + text[len(text) - cap + 1 :]
    kept: list[str] = []
    width = display_width(ELLIPSIS)
    for char in reversed(text):
        width += display_width(char)
        if width > cap:
            break
        kept.append(char)
    return ELLIPSIS + "".join(reversed(kept))


def format_table(
    headers: Sequence[str], rows: Sequence[Sequence[str]], right_aligned: Sequence[bool]
) -> str:
    """The table as lines: a header, a rule, then one line per row."""
    widths = [display_width(header) for header in headers]
    for row in rows:
        widths = [max(width, display_width(cell)) for width, cell in zip(widths, row, strict=True)]
    return "\n".join(table_lines(headers, rows, right_aligned, widths))


def table_lines(
    headers: Sequence[str],
    rows: Iterable[Sequence[str]],
    right_aligned: Sequence[bool],
    widths: Sequence[int],
) -> Iterator[str]:
    """The header, a rule and the rows, one line each, in columns of the given widths.

    Columns are two spaces apart; numbers read best right-aligned, text left-aligned. The last
    column is not padded when it is left-aligned, so lines carry no trailing blanks.
    """

    # An ASCII row is padded by str.format in one call; other rows to their display widths.
    template = "  ".join(
        f"{{:{'>' if right else '<'}{width}}}"
        for width, right in zip(widths, right_aligned, strict=True)
    )

    def line(cells: Sequence[str]) -> str:
        if is_narrow("".join(cells)):
            return template.format(*cells).rstrip()
        padded = []
        for cell, width, right in zip(cells, widths, right_aligned, strict=True):
            width += len(cell) - display_width(cell)
            padded.append(cell.rjust(width) if right else cell.ljust(width))
        return "  ".join(padded).rstrip()

    yield line(headers)
    yield "  ".join("-" * width for width in widths)
    yield from map(line, rows)
