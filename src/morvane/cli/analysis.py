"""The analyzer's road for one function: from its source text to a workload pattern.

The scores come from `morvane.plugins.analyzer.tavrin`, called in the order the package's
analyzer calls it: framework scores, indicator counts and their normalisation, GPU
suitability, GPU speed-up and parallelisation potential, then the workload pattern.
"""

from __future__ import annotations

import ast
import re
from collections.abc import Iterator
from dataclasses import dataclass

from morvane.plugins.analyzer import WorkloadPattern, tavrin

FRAMEWORKS = ("numpy", "pandas", "sklearn")

# A loop (or comprehension) is work that can be cut into chunks; what share of it really
# can is more than the source text tells, so a function with one counts half.
LOOP_CHUNKING_POTENTIAL = 0.5

LOOP_NODES = (ast.For, ast.AsyncFor, ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)

FunctionNode = ast.FunctionDef | ast.AsyncFunctionDef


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


@dataclass(frozen=True)
class FunctionReport:
    """What the analysis found for one function."""

    path: str
    line: int
    name: str
    pattern_code: int
    framework_scores: tuple[float, float, float]
    gpu_suitability: float
    speedup: float
    parallelization: float
    indicators: dict[str, int]

    @property
    def pattern(self) -> str:
        return WorkloadPattern(self.pattern_code).name

    def as_dict(self) -> dict[str, object]:
        return {
            "path": self.path,
            "line": self.line,
            "name": self.name,
            "pattern": self.pattern,
            "pattern_code": self.pattern_code,
            **dict(zip(FRAMEWORKS, self.framework_scores, strict=True)),
            "gpu_suitability": self.gpu_suitability,
            "speedup": self.speedup,
            "parallelization": self.parallelization,
            "indicators": self.indicators,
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


def find_functions(tree: ast.AST) -> Iterator[tuple[str, FunctionNode]]:
    """Every function and method with its qualified name, in source order.

    Names are built as the interpreter builds `__qualname__`: `Class.method`,
    `outer.<locals>.inner`. Only statements can define functions, so expressions are not
    entered; an explicit stack keeps deeply nested code from exhausting the call stack.
    """
    pending: list[tuple[ast.AST, str]] = [(tree, "")]
    while pending:
        node, prefix = pending.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            qualname = prefix + node.name
            yield qualname, node
            prefix = qualname + ".<locals>."
        elif isinstance(node, ast.ClassDef):
            prefix = prefix + node.name + "."
        statements = [
            child
            for child in ast.iter_child_nodes(node)
            if isinstance(child, (ast.stmt, ast.excepthandler, ast.match_case))
        ]
        # Pushed last to first, so that they come out in source order.
        pending.extend((child, prefix) for child in reversed(statements))


# Lines as the tokenizer ends them; str.splitlines would also split at form feeds and other
# characters that do not end a line of Python source, and shift the line numbers.
LINE = re.compile(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z")


def source_lines(source: str) -> list[str]:
    """The lines of `source`, each with its line end."""
    return LINE.findall(source)


def function_source(lines: list[str], node: FunctionNode) -> str:
    """The source text of `node`, from the `source_lines` of its file.

    ast.get_source_segment splits the whole text into lines at every call, which makes a file
    of many functions quadratic; it is handed only the function's own lines instead.
    """
    last = node.end_lineno or node.lineno
    place = ast.Pass(
        lineno=1,
        end_lineno=last - node.lineno + 1,
        col_offset=node.col_offset,
        end_col_offset=node.end_col_offset,
    )
    return ast.get_source_segment("".join(lines[node.lineno - 1 : last]), place) or ""


def analyze_function(
    source: str, node: FunctionNode, qualname: str, path: str, settings: Settings
) -> FunctionReport:
    """The report of one function whose source text is `source`."""
    numpy, pandas, sklearn = framework_scores(source)
    counts = tavrin.score_indicators(source, node.name)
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
    chunking = LOOP_CHUNKING_POTENTIAL if has_loop(node) else 0.0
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
        path=path,
        line=node.lineno,
        name=qualname,
        pattern_code=pattern_code,
        framework_scores=(numpy, pandas, sklearn),
        gpu_suitability=gpu_suitability,
        speedup=speedup,
        parallelization=parallelization,
        indicators=dict(zip(INDICATOR_NAMES, counts, strict=True)),
    )


def framework_scores(source: str) -> tuple[float, float, float]:
    """Each framework's score: the higher of its keyword coverage and its match density.

    Keyword coverage (the share of a framework's vocabulary that occurs) sees a function that
    uses much of a library a little; match density (0.1 per whole-word match) sees one that
    uses a little of it a lot. Either is evidence of the framework.
    """
    coverage = tavrin.score_framework_patterns(source)
    numpy, pandas, sklearn = (
        max(covered, tavrin.quick_framework_score(source, framework))
        for covered, framework in zip(coverage, FRAMEWORKS, strict=True)
    )
    return numpy, pandas, sklearn


def has_loop(node: FunctionNode) -> bool:
    return any(isinstance(inner, LOOP_NODES) for inner in ast.walk(node))
