"""Plain-text tables with aligned columns."""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Sequence


def format_table(
    headers: Sequence[str], rows: Sequence[Sequence[str]], right_aligned: Sequence[bool]
) -> str:
    """The table as lines: a header, a rule, then one line per row."""
    widths = [len(header) for header in headers]
    for row in rows:
        widths = [max(width, len(cell)) for width, cell in zip(widths, row, strict=True)]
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

    def line(cells: Sequence[str]) -> str:
        padded = [
            cell.rjust(width) if right else cell.ljust(width)
            for cell, width, right in zip(cells, widths, right_aligned, strict=True)
        ]
        return "  ".join(padded).rstrip()

    yield line(headers)
    yield "  ".join("-" * width for width in widths)
    yield from map(line, rows)
