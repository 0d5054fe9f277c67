"""The analyzer's road for one file: its functions, and for each the way from its source
text to a workload pattern.

The scores come from `morvane.plugins.analyzer.tavrin`, called in the order the package's
analyzer calls it: framework scores, indicator counts and their normalisation, GPU
suitability, GPU speed-up and parallelisation potential, then the workload pattern.
"""

from __future__ import annotations

import ast
import itertools
import re
import sys
import warnings
from dataclasses import dataclass, field
from typing import NamedTuple

from morvane.cli.sources import Failure, SourceError, Target, read_source
from morvane.plugins.analyzer import WorkloadPattern, tavrin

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


THRESHOLD_HELP = {
    "cpu_threshold": "CPU intensity (share of the 15 CPU indicators found)",
    "memory_threshold": "memory intensity (share of the 10 memory indicators found)",
    "gpu_threshold": "GPU suitability, with a GPU present",
    "numpy_threshold": "NumPy score",
    "pandas_threshold": "pandas score",
    "sklearn_threshold": "scikit-learn score",
}


INDICATOR_NAMES = (
    "cpu",
    "memory",
    "parallel",
    "gpu_operation",
    "large_data",
    "embarrassingly_parallel",
    "sequential",
)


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

    @property
    def pattern(self) -> str:
        return PATTERN_NAMES[self.pattern_code]

    def as_dict(self) -> dict[str, object]:
        return {
            "path": self.path,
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
        }


class FileReport(NamedTuple):
    """The reports of one file's functions, or why the file could not be analysed."""

    path: str
    functions: list[FunctionReport]
    failure: Failure | None = None


def analyze_target(target: Target, settings: Settings) -> FileReport:
    """The report of one file (or of standard input). Whatever goes wrong with one file is
    its failure, never an exception: the other files are still analysed."""
    if target.failure is not None:
        return FileReport(target.shown, [], target.failure)
    try:
        source = read_source(target)
        try:
            with warnings.catch_warnings():
                # The parser's warnings (an invalid escape, `is` with a literal) are about the
                # analysed code, not about the analysis: neither shown nor turned into errors.
                warnings.simplefilter("ignore")
                tree = ast.parse(source, filename=target.shown)
        except SyntaxError as error:
            raise SourceError(f"cannot parse: {error.msg}", error.lineno) from None
        except (ValueError, RecursionError, MemoryError) as error:
            # Null bytes (a ValueError before Python 3.12), or nesting too deep for the parser.
            raise SourceError(f"cannot parse: {str(error) or type(error).__name__}") from None
        functions = find_functions(tree, SourceText(source))
        del tree  # the syntax tree is the largest thing in memory; the texts are all we need
        return FileReport(
            target.shown,
            [analyze_function(function, target.shown, settings) for function in functions],
        )
    except SourceError as error:
        return FileReport(target.shown, [], error.failure)
    except Exception as error:  # a fault with one file must not end the run
        failure = Failure(f"cannot analyse: {type(error).__name__}: {error}".rstrip(": "))
        return FileReport(target.shown, [], failure)


@dataclass(slots=True)
class FoundFunction:
    """A function or method of a file: what the report needs of it, the tree left behind."""

    qualname: str
    name: str
    line: int
    source: str
    enclosing: FoundFunction | None
    # Whether the text holds the word `for`, without which there is no loop to look for.
    may_loop: bool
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
    """A file's text, from which the text of any node is cut without splitting it again.

    Node columns count bytes of the UTF-8 text, so the text is kept encoded with the offset of
    each line's start; a node's text is then one slice and one decode.
    """

    # Lines as the tokenizer ends them; bytes.splitlines would also split at form feeds and
    # other characters that do not end a line of Python source, and shift the line numbers.
    LINE = re.compile(rb"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z")

    def __init__(self, source: str) -> None:
        self.data = source.encode("utf-8", "surrogatepass")
        self.starts = [0, *itertools.accumulate(map(len, self.LINE.findall(self.data)))]

    # As FOR, in the encoded text; also true before a non-ASCII letter, which costs a search.
    FOR = re.compile(rb"for\b")

    def holds_for(self, first: int, last: int) -> bool:
        """Whether the lines `first` to `last` hold the word `for`."""
        return self.FOR.search(self.data, self.starts[first - 1], self.starts[last]) is not None

    def segment(self, node: ast.stmt) -> str:
        """The text of `node`, as ast.get_source_segment gives it."""
        start = self.starts[node.lineno - 1] + node.col_offset
        end = self.starts[(node.end_lineno or node.lineno) - 1] + (node.end_col_offset or 0)
        return self.data[start:end].decode("utf-8", "surrogatepass")


def find_functions(tree: ast.AST, text: SourceText) -> list[FoundFunction]:
    """Every function and method with its qualified name and text, in source order.

    One pass over the statements of the tree. Names are built as the interpreter builds
    `__qualname__`: `Class.method`, `outer.<locals>.inner`. Only statements define functions
    and `for` loops; a comprehension, the other kind of loop, hides in expressions. These are
    searched last, each once, and only where one can be: in the functions that hold no `for`
    statement, in the statements whose lines hold the word `for`. An explicit stack keeps
    deeply nested code from exhausting the call stack.
    """
    found: list[FoundFunction] = []
    pending: list[tuple[ast.AST, str, FoundFunction | None]] = [(tree, "", None)]
    while pending:
        node, prefix, owner = pending.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            source = text.segment(node)
            owner = FoundFunction(
                prefix + node.name,
                node.name,
                node.lineno,
                source,
                owner,
                FOR.search(source) is not None,
            )
            found.append(owner)
            prefix = owner.qualname + ".<locals>."
            # The decorators stand before the function's text: searched in any case.
            owner.expressions.append(node.decorator_list)
        elif isinstance(node, ast.ClassDef):
            prefix = prefix + node.name + "."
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
                elif searched is not None:
                    collect_expressions(child, (), searched, text)
        # Pushed last to first, so that they come out in source order.
        pending.extend(zip(reversed(blocks), itertools.repeat(prefix), itertools.repeat(owner)))
    # Inner functions come after their enclosing one: searched first, so that a comprehension
    # found in one also settles the functions around it.
    for function in reversed(found):
        if not function.has_loop and contains_comprehension(function.expressions):
            function.mark_loop()
        function.expressions = []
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


# The keyword `for` of every loop and comprehension is followed by a character that cannot
# continue a name (what comes before may be a digit: `[1for x in y]`). Found elsewhere, in a
# comment or a string, it only costs a search of the expressions.
FOR = re.compile(r"for\b")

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


def analyze_function(function: FoundFunction, path: str, settings: Settings) -> FunctionReport:
    """The report of one function."""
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
    )


def framework_scores(source: str) -> tuple[float, float, float]:
    """Each framework's score: the higher of its keyword coverage and its match density.

    Keyword coverage (the share of a framework's vocabulary that occurs) sees a function that
    uses much of a library a little; match density (0.1 per whole-word match) sees one that
    uses a little of it a lot. Either is evidence of the framework.

    The words whose matches make the density are all keywords of the coverage too, but for
    RandomForest: in ASCII text (where case folding holds no surprise, such as the long s
    matching an s), a framework with no keyword found has no match either, and most functions
    are spared most of the slower density scans.
    """
    coverage = tavrin.score_framework_patterns(source)
    plain = source.isascii()
    numpy, pandas, sklearn = (
        max(covered, tavrin.quick_framework_score(source, framework))
        if covered or not plain or (framework == "sklearn" and RANDOM_FOREST.search(source))
        else covered
        for covered, framework in zip(coverage, FRAMEWORKS, strict=True)
    )
    return numpy, pandas, sklearn


# The one word of the scikit-learn match density that is no keyword of its coverage.
RANDOM_FOREST = re.compile("randomforest", re.IGNORECASE)
