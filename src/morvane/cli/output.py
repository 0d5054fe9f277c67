"""Where `morvane analyze` writes its reports: the table's columns, an aligned table, a
streamed JSON document or JSON Lines, and the order of the rows."""

from __future__ import annotations

import json
import operator
from collections import Counter
from collections.abc import Callable
from dataclasses import asdict, dataclass
from typing import Any, TextIO

from morvane.cli.analysis import FunctionReport, Settings
from morvane.cli.sources import place
from morvane.cli.table import ELLIPSIS, cut, display_width, is_narrow, table_lines


@dataclass(frozen=True)
class Column:
    """A column of the table: its header, the key that sorts rows by it, and whether it holds
    numbers (right-aligned, sorted from the highest). A number's cell is written by
    `template`, a str.format field of the report."""

    header: str
    sort_key: Callable[[FunctionReport], Any]
    numeric: bool
    template: str = ""


def _number_column(header: str, field: str, template: str = "{0.%s:.2f}") -> Column:
    return Column(header, operator.attrgetter(field), True, template % field)


# A long path or qualified name would widen every row of the table: it keeps its end, after
# an ellipsis, in this many columns.
TEXT_CAP = 60

COLUMNS = {
    "location": Column("LOCATION", lambda r: (r.path, r.cell or 0, r.line), False),
    "function": Column("FUNCTION", lambda r: r.name, False),
    "pattern": Column("PATTERN", lambda r: r.pattern, False),
    "cpu": _number_column("CPU", "cpu_intensity"),
    "memory": _number_column("MEMORY", "memory_intensity"),
    "numpy": _number_column("NUMPY", "numpy"),
    "pandas": _number_column("PANDAS", "pandas"),
    "sklearn": _number_column("SKLEARN", "sklearn"),
    "gpu": _number_column("GPU", "gpu_suitability"),
    "speedup": _number_column("SPEEDUP", "speedup", "{0.%s:.1f}x"),
    "parallel": _number_column("PARALLEL", "parallelization"),
}


class Output:
    """Where the reports go, one by one, as their files are done."""

    def add(self, report: FunctionReport) -> None:
        raise NotImplementedError

    def finish(self, errors: list[dict[str, Any]]) -> None:
        raise NotImplementedError


class TableOutput(Output):
    """An aligned table: the widths are known once every row is in, so the rows wait, each
    kept as its cells' text only; with `explain`, each row is followed by the keywords behind
    its scores."""

    HEADERS = [column.header for column in COLUMNS.values()]
    RIGHT_ALIGNED = [column.numeric for column in COLUMNS.values()]

    # Joins a row's cells into one string while it waits: no cell holds a NUL character.
    SEPARATOR = "\0"
    # The text columns come first; the numbers are written in one call.
    NUMBERS = SEPARATOR.join(column.template for column in COLUMNS.values() if column.numeric)

    def __init__(self, stream: TextIO, explain: bool = False) -> None:
        self.stream = stream
        self.explain = explain
        self.encoding = getattr(stream, "encoding", None) or "utf-8"
        # An ellipsis the encoding cannot show would be escaped into six columns: such an
        # output is not cut.
        self.cuts = can_encode(ELLIPSIS, self.encoding)
        self.rows: list[str] = []
        self.explanations: list[str] = []
        self.widths = [display_width(header) for header in self.HEADERS]

    def add(self, report: FunctionReport) -> None:
        location = place(report.path, report.cell, report.line)
        texts = [self.shown(location), self.shown(report.name), report.pattern]
        cells = texts + self.NUMBERS.format(report).split(self.SEPARATOR)
        row = self.SEPARATOR.join(cells)
        measure = len if is_narrow(row) else display_width
        self.widths = list(map(max, self.widths, map(measure, cells)))
        self.rows.append(row)
        if self.explain:
            self.explanations.append(self.shown(explanation(report.keywords or {}), None))

    def shown(self, cell: str, cap: int | None = TEXT_CAP) -> str:
        """`cell` as the stream shows it: escaped where its encoding cannot, so that the
        widths are those of the escapes; cut to `cap` columns."""
        if cell.isascii():
            if cap is None or len(cell) <= cap:  # the usual cell, quickly
                return cell
        else:
            cell = cell.encode(self.encoding, "backslashreplace").decode(self.encoding)
        if cap is not None and self.cuts:
            cell = cut(cell, cap)
        return cell

    def finish(self, errors: list[dict[str, Any]]) -> None:
        if not self.rows:
            return
        rows = (row.split(self.SEPARATOR) for row in self.rows)
        lines = table_lines(self.HEADERS, rows, self.RIGHT_ALIGNED, self.widths)
        self.stream.write(next(lines) + "\n" + next(lines) + "\n")
        for number, line in enumerate(lines):
            self.stream.write(line + "\n")
            if self.explain and self.explanations[number]:
                self.stream.write(self.explanations[number] + "\n")


def can_encode(text: str, encoding: str) -> bool:
    try:
        text.encode(encoding)
    except UnicodeError:
        return False
    return True


def explanation(keywords: dict[str, list[str]]) -> str:
    """The line under a row of the table: each score's keywords, `; ` between scores."""
    if not keywords:
        return ""
    return "    why: " + "; ".join(
        f"{score} {' '.join(counted(words))}" for score, words in keywords.items()
    )


def counted(words: list[str]) -> list[str]:
    """Each word once, in order, with how often it came when more than once: `np. (3)`."""
    counts = Counter(words)
    return [word if counts[word] == 1 else f"{word} ({counts[word]})" for word in counts]


class JsonOutput(Output):
    """A JSON document written as the reports come: the settings, then one function a line,
    then the errors, which are few and known only at the end."""

    def __init__(self, stream: TextIO, settings: Settings) -> None:
        self.stream = stream
        self.separator = "\n    "
        stream.write('{\n  "settings": ' + json.dumps(asdict(settings)) + ',\n  "functions": [')

    def add(self, report: FunctionReport) -> None:
        self.stream.write(self.separator + json.dumps(report.as_dict()))
        self.separator = ",\n    "

    def finish(self, errors: list[dict[str, Any]]) -> None:
        closing = "]" if self.separator == "\n    " else "\n  ]"
        entries = ",".join("\n    " + json.dumps(error) for error in errors)
        self.stream.write(closing + ',\n  "errors": [' + entries + ("\n  ]" if errors else "]"))
        self.stream.write("\n}\n")


class JsonLinesOutput(Output):
    """JSON Lines: one object per function as it comes, `"kind": "function"`, then one per
    error, `"kind": "error"`. Each line stands alone, so that a reader may stop anywhere."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream

    def add(self, report: FunctionReport) -> None:
        self.stream.write(json.dumps({"kind": "function", **report.as_dict()}) + "\n")

    def finish(self, errors: list[dict[str, Any]]) -> None:
        for error in errors:
            self.stream.write(json.dumps({"kind": "error", **error}) + "\n")


class SortedOutput(Output):
    """Rows in another order than the files': they wait, with only their sort key, until all
    are in."""

    def __init__(self, output: Output, column: Column | None, reverse: bool) -> None:
        self.output = output
        self.column = column
        self.reverse = reverse
        self.reports: list[FunctionReport] = []

    def add(self, report: FunctionReport) -> None:
        self.reports.append(report)

    def finish(self, errors: list[dict[str, Any]]) -> None:
        if self.column:
            self.reports.sort(key=self.column.sort_key, reverse=self.column.numeric)
        if self.reverse:
            self.reports.reverse()
        for report in self.reports:
            self.output.add(report)
        self.output.finish(errors)
