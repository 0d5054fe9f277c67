"""The analyzer's road for one file: its functions, and for each the way from its source
text to a workload pattern.

The scores come from `morvane.plugins.analyzer.tavrin`, called in the order the package's
analyzer calls it: framework scores, indicator counts and their normalisation, GPU
suitability, GPU speed-up and parallelisation potential, then the workload pattern.
"""

from __future__ import annotations

import ast
import contextlib
import gc
import itertools
import re
import sys
import warnings
from collections.abc import Iterator
from dataclasses import dataclass, field
from typing import NamedTuple

from morvane.cli.notebooks import code_cells, is_notebook
from morvane.cli.sources import Failure, SourceError, Target, read_data, read_source
from morvane.plugins.analyzer import WorkloadPattern, tavrin, vocabulary
from morvane.plugins.analyzer.vocabulary import (
    FRAMEWORK_KEYWORDS,
    INDICATORS,
    PATTERN_WORDS,
    SEARCHED_IN_NAME,
    found_in,
)

FRAMEWORKS = ("numpy", "pandas", "sklearn")

# A loop (or comprehension) is work that can be cut into chunks; what share of it really
# can is more than the source text tells, so a function with one counts half.
LOOP_CHUNKING_POTENTIAL = 0.5


@dataclass(frozen=True)
class Settings:
    """What the pattern decision depends on besides the source: thresholds and the GPU.

    A score passes its threshold when it is strictly above it. The indicator intensities are
    fractions of their vocabularies (a CPU intensity of 0.2 is 3 of 15 CPU indicators), the
    framework scores fractions from 0 to 1, GPU suitability a fraction from 0 to 1.
    """

    cpu_threshold: float = 0.15
    memory_threshold: float = 0.25
    gpu_threshold: float = 0.5
    numpy_threshold: float = 0.25
    pandas_threshold: float = 0.25
    sklearn_threshold: float = 0.25
    gpu_available: bool = False
    compute_capability: str | None = None
    # Whether docstrings and comments are scored with the code: prose about a library is
    # no use of it.
    include_docs: bool = False


THRESHOLD_HELP = {
    "cpu_threshold": "CPU intensity (share of the 15 CPU indicators found)",
    "memory_threshold": "memory intensity (share of the 10 memory indicators found)",
    "gpu_threshold": "GPU suitability, with a GPU present",
    "numpy_threshold": "NumPy score",
    "pandas_threshold": "pandas score",
    "sklearn_threshold": "scikit-learn score",
}


INDICATOR_NAMES = tuple(INDICATORS)


# The name of each pattern code, looked up once per row: much cheaper than the enum's.
PATTERN_NAMES = tuple(pattern.name for pattern in WorkloadPattern)


class FunctionReport(NamedTuple):
    """What the analysis found for one function: a row of plain values, cheap to send from a
    worker process and to keep when the rows are sorted."""

    path: str
    line: int
    name: str
    pattern_code: int
    cpu_intensity: float
    memory_intensity: float
    numpy: float
    pandas: float
    sklearn: float
    gpu_suitability: float
    speedup: float
    parallelization: float
    indicators: tuple[int, int, int, int, int, int, int]
    # The notebook cell the function is in (counting every cell from 1), None in a file.
    cell: int | None = None
    # The words behind each non-zero score, when asked for (see `explained`).
    keywords: dict[str, list[str]] | None = None

    @property
    def pattern(self) -> str:
        return PATTERN_NAMES[self.pattern_code]

    def as_dict(self) -> dict[str, object]:
        return {
            "path": self.path,
            "cell": self.cell,
            "line": self.line,
            "name": self.name,
            "pattern": self.pattern,
            "pattern_code": self.pattern_code,
            "cpu_intensity": self.cpu_intensity,
            "memory_intensity": self.memory_intensity,
            "numpy": self.numpy,
            "pandas": self.pandas,
            "sklearn": self.sklearn,
            "gpu_suitability": self.gpu_suitability,
            "speedup": self.speedup,
            "parallelization": self.parallelization,
            "indicators": dict(zip(INDICATOR_NAMES, self.indicators, strict=True)),
            "keywords": self.keywords,
        }


class FileReport(NamedTuple):
    """The reports of one file's functions, or why the file could not be analysed."""

    path: str
    functions: list[FunctionReport]
    failure: Failure | None = None


def analyze_target(target: Target, settings: Settings, explain: bool = False) -> FileReport:
    """The report of one file (or of standard input). Whatever goes wrong with one file is
    its failure, never an exception: the other files are still analysed. With `explain`,
    each function's report holds the keywords behind its scores."""
    if target.failure is not None:
        return FileReport(target.shown, [], target.failure)
    try:
        with collection_paused():
            return analyze_source(target, settings, explain)
    except SourceError as error:
        return FileReport(target.shown, [], error.failure)
    except Exception as error:  # a fault with one file must not end the run
        failure = Failure(f"cannot analyse: {type(error).__name__}: {error}".rstrip(": "))
        return FileReport(target.shown, [], failure)


@contextlib.contextmanager
def collection_paused() -> Iterator[None]:
    """The cyclic garbage collector held back: a syntax tree is many objects and no cycle,
    and collections while it is built, which find nothing to free, cost a tenth of the
    parse. Reference counting frees the tree as before."""
    if not gc.isenabled():
        yield
        return
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


def analyze_source(target: Target, settings: Settings, explain: bool) -> FileReport:
    if is_notebook(target.path):
        return analyze_notebook(target, settings, explain)
    source = read_source(target)
    functions = functions_of(source, target.shown, settings.include_docs)
    return FileReport(
        target.shown,
        [analyze_function(function, target.shown, settings, explain) for function in functions],
    )


def analyze_notebook(target: Target, settings: Settings, explain: bool) -> FileReport:
    """The report of a notebook's code cells: each is parsed on its own, as the notebook runs
    them, and one that does not parse is the notebook's failure, the others analysed."""
    data = read_data(target)
    reports: list[FunctionReport] = []
    failure = None
    for cell, source in code_cells(data):
        try:
            functions = functions_of(source, target.shown, settings.include_docs)
        except SourceError as error:
            failure = failure or error.failure._replace(cell=cell)
            continue
        reports += (
            analyze_function(function, target.shown, settings, explain, cell)
            for function in functions
        )
    return FileReport(target.shown, reports, failure)


def functions_of(source: str, filename: str, include_docs: bool) -> list[FoundFunction]:
    """The functions of `source`, each with its text: its code only, unless `include_docs`."""
    try:
        with warnings.catch_warnings():
            # The parser's warnings (an invalid escape, `is` with a literal) are about the
            # analysed code, not about the analysis: neither shown nor turned into errors.
            warnings.simplefilter("ignore")
            tree = ast.parse(source, filename=filename)
    except SyntaxError as error:
        message = error.msg
        if message in VAGUE_SYNTAX_ERRORS or message.startswith("f-string"):
            message += NEWER_SYNTAX_HINT
        raise SourceError(f"cannot parse: {message}", error.lineno) from None
    except (ValueError, RecursionError, MemoryError) as error:
        # Null bytes (a ValueError before Python 3.12), or nesting too deep for the parser.
        raise SourceError(f"cannot parse: {str(error) or type(error).__name__}") from None
    return find_functions(tree, SourceText(source, code_only=not include_docs))


# The newest Python whose syntax this package knows of. An older interpreter cannot parse code
# written for a newer one (`except*`, `type X = ...`, quotes nested in f-strings), and says only
# "invalid syntax" or finds fault with an f-string: the hint names the version in use.
VAGUE_SYNTAX_ERRORS = {"invalid syntax"}
NEWEST_PYTHON = (3, 13)
NEWER_SYNTAX_HINT = (
    f" (with Python {sys.version_info[0]}.{sys.version_info[1]}; is the code for a later one?)"
    if sys.version_info[:2] < NEWEST_PYTHON
    else ""
)


@dataclass(slots=True)
class FoundFunction:
    """A function or method of a file: what the report needs of it, the tree left behind."""

    qualname: str
    name: str
    line: int
    # Where its text lies in the file's encoded text; cut once the whole file is read, after
    # the docstrings inside it are blanked.
    start: int
    end: int
    enclosing: FoundFunction | None
    # Whether the text holds the word `for`, without which there is no loop to look for.
    may_loop: bool
    source: str = ""
    has_loop: bool = False
    # The expressions in which a comprehension may still be found, until the search is over.
    expressions: list[object] = field(default_factory=list)

    def mark_loop(self) -> None:
        """Record a loop: it lies in this function and in each function around it."""
        function: FoundFunction | None = self
        while function is not None and not function.has_loop:
            function.has_loop = True
            function = function.enclosing


class SourceText:
    """A file's text, from which the text of any node is cut without splitting it again; as
    code only, its comments and docstrings blanked.

    Node columns count bytes of the UTF-8 text, so the text is kept encoded with the offset of
    each line's start; a node's text is then one slice and one decode. What is blanked becomes
    spaces, line ends kept, so that every offset and line number stays valid.
    """

    def __init__(self, source: str, code_only: bool = False) -> None:
        data = source.encode("utf-8", "surrogatepass")
        # Lines as the tokenizer ends them: bytes (unlike str) split at \r, \n and \r\n only.
        self.starts = [0, *itertools.accumulate(map(len, data.splitlines(keepends=True)))]
        self.code_only = code_only
        self.data = bytearray(data)

    # The keyword `for` of every loop and comprehension is followed by a character that cannot
    # continue a name (what comes before may be a digit: `[1for x in y]`). Found elsewhere, in
    # a string or before a non-ASCII letter, it only costs a search of the expressions.
    FOR = re.compile(rb"for\b")

    def holds_for(self, first: int, last: int) -> bool:
        """Whether the lines `first` to `last` hold the word `for`."""
        return self.FOR.search(self.data, self.starts[first - 1], self.starts[last]) is not None

    def span(self, node: ast.stmt | ast.expr) -> tuple[int, int]:
        """Where the text of `node` lies, as ast.get_source_segment cuts it."""
        start = self.starts[node.lineno - 1] + node.col_offset
        end = self.starts[(node.end_lineno or node.lineno) - 1] + (node.end_col_offset or 0)
        return start, end

    def segment(self, start: int, end: int) -> str:
        return self.data[start:end].decode("utf-8", "surrogatepass")

    def blank_comments(self, start: int, end: int) -> None:
        """Blank the comments between `start` and `end`, which lie outside any string, if the
        text is code only."""
        if self.code_only:
            matches = STRING_OR_COMMENT.finditer(self.data, start, end)
            for comment in [match.span() for match in matches if match.lastgroup == "comment"]:
                self._blank(*comment)

    def blank_docstring(self, node: ast.ClassDef | ast.FunctionDef | ast.AsyncFunctionDef) -> None:
        """Blank the docstring of `node`, if it has one and the text is code only."""
        if self.code_only and node.body:
            first = node.body[0]
            if type(first) is ast.Expr and type(first.value) is ast.Constant:
                if type(first.value.value) is str:
                    self._blank(*self.span(first))

    def _blank(self, start: int, end: int) -> None:
        self.data[start:end] = self.data[start:end].translate(BLANKED)


# Every byte but the line ends becomes a space.
BLANKED = bytes(byte if byte in b"\r\n" else ord(" ") for byte in range(256))

# A comment, or a string (skipped whole, so that a # inside it starts no comment). Prefixes
# need no matching: they stand before the quote.
STRING_OR_COMMENT = re.compile(
    rb"(?P<comment>#[^\r\n]*)"
    rb"|'''[^'\\]*(?:(?:\\.|'(?!''))[^'\\]*)*'''"
    rb'|"""[^"\\]*(?:(?:\\.|"(?!""))[^"\\]*)*"""'
    rb"|'[^'\\\r\n]*(?:\\.[^'\\\r\n]*)*'"
    rb'|"[^"\\\r\n]*(?:\\.[^"\\\r\n]*)*"',
    re.DOTALL,
)


def find_functions(tree: ast.Module, text: SourceText) -> list[FoundFunction]:
    """Every function and method with its qualified name and text, in source order.

    One pass over the statements of the tree. Names are built as the interpreter builds
    `__qualname__`: `Class.method`, `outer.<locals>.inner`, and just `inner` when `outer`
    declares it `global`. Only statements define functions and `for` loops; a comprehension,
    the other kind of loop, hides in expressions. These are searched last, each once, and only
    where one can be: in the functions that hold no `for` statement, in the statements whose
    lines hold the word `for`. An explicit stack keeps deeply nested code from exhausting the
    call stack.
    """
    found: list[FoundFunction] = []
    # Each statement with the prefix of the names defined in it, the function it lies in, and
    # the names its scope (function or class) declares global.
    pending: list[tuple[ast.AST, str, FoundFunction | None, set[str]]] = [(tree, "", None, set())]
    while pending:
        node, prefix, owner, global_names = pending.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            start, end = text.span(node)
            # Prose outside every function is in no function's text: left as it is.
            if owner is None:
                text.blank_comments(start, end)
            text.blank_docstring(node)
            qualname = node.name if node.name in global_names else prefix + node.name
            owner = FoundFunction(
                qualname,
                node.name,
                node.lineno,
                start,
                end,
                owner,
                text.FOR.search(text.data, start, end) is not None,
            )
            found.append(owner)
            prefix = qualname + ".<locals>."
            global_names = set()
            # The decorators stand before the function's text: searched in any case.
            owner.expressions.append(node.decorator_list)
        elif isinstance(node, ast.ClassDef):
            if owner is not None:
                text.blank_docstring(node)
            prefix = (node.name if node.name in global_names else prefix + node.name) + "."
            global_names = set()
        elif isinstance(node, (ast.For, ast.AsyncFor)) and owner is not None:
            owner.mark_loop()
        block_fields = BLOCK_FIELDS[type(node)]
        searched = owner if owner is not None and owner.may_loop and not owner.has_loop else None
        if searched is not None:
            collect_expressions(node, block_fields, searched, text)
        # Statements without blocks (most of them) define nothing and hold no `for` statement:
        # only their expressions may count, and they are taken here rather than stacked.
        blocks = []
        for name in block_fields:
            for child in getattr(node, name):
                if type(child) in BLOCK_FIELDS:
                    blocks.append(child)
                elif type(child) is ast.Global:
                    global_names.update(child.names)
                elif searched is not None:
                    collect_expressions(child, (), searched, text)
        # Pushed last to first, so that they come out in source order.
        pending.extend((block, prefix, owner, global_names) for block in reversed(blocks))
    # Inner functions come after their enclosing one: searched first, so that a comprehension
    # found in one also settles the functions around it.
    for function in reversed(found):
        if not function.has_loop and contains_comprehension(function.expressions):
            function.mark_loop()
        function.expressions = []
        function.source = text.segment(function.start, function.end)
    return found


def collect_expressions(
    node: ast.AST, block_fields: tuple[str, ...], function: FoundFunction, text: SourceText
) -> None:
    """Keep the expressions of statement `node` for `function`'s search for comprehensions,
    when the lines of the statement hold the word `for`."""
    line = getattr(node, "lineno", None)
    if line is None or text.holds_for(line, getattr(node, "end_lineno", None) or line):
        function.expressions.extend(
            value
            for name in node._fields
            if name not in block_fields and name != "decorator_list"
            for value in (getattr(node, name, None),)
            if isinstance(value, ast.AST) or (isinstance(value, list) and value)
        )


# The statements that hold others, with the fields that hold them (or handlers, or cases) in
# the order of the source.
BLOCK_FIELDS: dict[type, tuple[str, ...]] = {
    ast.Module: ("body",),
    ast.FunctionDef: ("body",),
    ast.AsyncFunctionDef: ("body",),
    ast.ClassDef: ("body",),
    ast.For: ("body", "orelse"),
    ast.AsyncFor: ("body", "orelse"),
    ast.While: ("body", "orelse"),
    ast.If: ("body", "orelse"),
    ast.With: ("body",),
    ast.AsyncWith: ("body",),
    ast.Try: ("body", "handlers", "orelse", "finalbody"),
    ast.ExceptHandler: ("body",),
    ast.Match: ("cases",),
    ast.match_case: ("body",),
}
if sys.version_info >= (3, 11):
    BLOCK_FIELDS[ast.TryStar] = BLOCK_FIELDS[ast.Try]

COMPREHENSION_NODES = (ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)


def contains_comprehension(root: object) -> bool:
    """Whether `root` (a node, a list of them or a plain value) holds a comprehension."""
    pending = [root]
    while pending:
        node = pending.pop()
        if isinstance(node, COMPREHENSION_NODES):
            return True
        if isinstance(node, list):
            pending.extend(node)
        elif isinstance(node, ast.AST):
            for name in node._fields:
                value = getattr(node, name, None)
                if isinstance(value, list):
                    pending.extend(value)
                elif isinstance(value, ast.AST):
                    pending.append(value)
    return False


def analyze_function(
    function: FoundFunction,
    path: str,
    settings: Settings,
    explain: bool = False,
    cell: int | None = None,
) -> FunctionReport:
    """The report of one function; with `explain`, the keywords behind its scores."""
    source = function.source
    numpy, pandas, sklearn = framework_scores(source)
    counts = tavrin.score_indicators(source, function.name)
    cpu, memory, parallel, gpu_operation, large_data, embarrassing, sequential = counts
    cpu_intensity, memory_intensity, parallel_score, gpu_operation_score, data_size_score = (
        tavrin.normalize_scores(cpu, memory, parallel, gpu_operation, large_data)
    )
    gpu_suitability = tavrin.calculate_gpu_suitability(
        gpu_operation_score,
        data_size_score,
        cpu_intensity,
        settings.gpu_available,
        settings.compute_capability,
    )
    speedup = tavrin.estimate_gpu_speedup(
        gpu_operation_score, data_size_score, settings.gpu_available
    )
    chunking = LOOP_CHUNKING_POTENTIAL if function.has_loop else 0.0
    parallelization = tavrin.calculate_parallelization_potential(
        parallel_score, embarrassing, sequential, chunking
    )
    pattern_code = tavrin.determine_workload_pattern(
        cpu_intensity,
        memory_intensity,
        parallelization,
        gpu_suitability,
        gpu_operation_score,
        numpy,
        pandas,
        sklearn,
        sequential,
        embarrassing,
        settings.cpu_threshold,
        settings.memory_threshold,
        settings.gpu_threshold,
        settings.numpy_threshold,
        settings.pandas_threshold,
        settings.sklearn_threshold,
        settings.gpu_available,
    )
    return FunctionReport(
        path,
        function.line,
        function.qualname,
        pattern_code,
        cpu_intensity,
        memory_intensity,
        numpy,
        pandas,
        sklearn,
        gpu_suitability,
        speedup,
        parallelization,
        counts,
        cell,
        explained(source, function.name, (numpy, pandas, sklearn), counts) if explain else None,
    )


def explained(
    source: str, name: str, frameworks: tuple[float, float, float], counts: tuple[int, ...]
) -> dict[str, list[str]]:
    """The words behind each non-zero score: a framework's keywords found, or, when its match
    density decided its score, every whole-word match; each indicator category's indicators
    found (`name:sum` when found in the function's name only). The native counts tell how
    many to look for."""
    text = source.lower()
    name = name.lower()
    coverages = tavrin.score_framework_patterns(source)
    keywords = {}
    for framework, score, coverage in zip(FRAMEWORKS, frameworks, coverages, strict=True):
        if score > coverage:
            keywords[framework] = vocabulary.pattern_matches(source, framework)
        elif score:
            words = FRAMEWORK_KEYWORDS[framework]
            keywords[framework] = found_in(words, text, limit=round(coverage * len(words)))
    for category, count in zip(INDICATORS, counts, strict=True):
        if count:
            in_name = name if category in SEARCHED_IN_NAME else ""
            keywords[category] = found_in(INDICATORS[category], text, in_name, count)
    return keywords


def framework_scores(source: str) -> tuple[float, float, float]:
    """Each framework's score: the higher of its keyword coverage and its match density.

    Keyword coverage (the share of a framework's vocabulary that occurs) sees a function that
    uses much of a library a little; match density (0.1 per whole-word match) sees one that
    uses a little of it a lot. Either is evidence of the framework.

    In ASCII text (where case folding holds no surprise, such as the long s matching an s), a
    pattern matches only where one of its words occurs: the slower density scan is left out
    where none does, which is most of the time.
    """
    coverage = tavrin.score_framework_patterns(source)
    text = source.lower() if source.isascii() else None
    numpy, pandas, sklearn = (
        max(covered, tavrin.quick_framework_score(source, framework))
        if text is None or any(word in text for word in PATTERN_WORDS[framework])
        else covered
        for covered, framework in zip(coverage, FRAMEWORKS, strict=True)
    )
    return numpy, pandas, sklearn
