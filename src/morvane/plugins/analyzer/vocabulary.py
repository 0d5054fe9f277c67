"""The words ``tavrin`` looks for in a function's source text, readable from Python.

``tavrin`` scores text by plain substring presence in the lower-cased text: a keyword counts
once however often it occurs, and inside other words too (``fit`` in ``profit``). Its
framework scores (``score_framework_patterns``) are the share of a framework's keywords found;
its indicator counts (``score_indicators``) are the number of a category's indicators found,
for two categories in the function's name as well. ``quick_framework_score`` counts whole-word
matches of one pattern per framework instead, 0.1 per match.

The native module keeps these lists in its own code; the test suite checks, keyword by
keyword, that it finds exactly what these lists say.
"""

from __future__ import annotations

import re

FRAMEWORK_KEYWORDS: dict[str, tuple[str, ...]] = {
    "numpy": (
        "numpy", "np.", "ndarray", "array", "matrix", "vectorize", "broadcast", "ufunc", "dot",
        "matmul", "linalg", "fft", "sum", "mean", "std", "var", "min", "max", "argmax", "argmin",
        "reshape", "transpose", "concatenate", "stack", "split",
    ),
    "pandas": (
        "pandas", "pd.", "dataframe", "series", "groupby", "apply", "agg", "transform", "merge",
        "join", "concat", "pivot", "melt", "query", "eval", "rolling", "resample", "sort_values",
    ),
    "sklearn": (
        "sklearn", "fit", "predict", "transform", "score", "cross_val", "gridsearchcv",
        "randomizedsearchcv", "pipeline", "featureunion", "train_test_split", "classification",
        "regression", "clustering", "preprocessing", "model_selection", "metrics", "ensemble",
    ),
}  # fmt: skip

# The whole-word patterns of quick_framework_score, matched without regard to case.
FRAMEWORK_PATTERNS: dict[str, str] = {
    "numpy": r"\b(numpy|np\.|ndarray|array|vectorize|matmul|linalg)\b",
    "pandas": r"\b(pandas|pd\.|DataFrame|Series|groupby|merge|pivot)\b",
    "sklearn": r"\b(sklearn|fit|predict|transform|GridSearchCV|RandomForest)\b",
}

# In the order of score_indicators' counts.
INDICATORS: dict[str, tuple[str, ...]] = {
    "cpu": (
        "for", "while", "range", "numpy", "scipy", "math", "calculation", "compute", "algorithm",
        "sum", "prod", "dot", "matmul", "fft", "linalg",
    ),
    "memory": (
        "array", "list", "dict", "pandas", "dataframe", "allocate", "buffer", "cache", "append",
        "extend",
    ),
    "parallel": (
        "multiprocessing", "threading", "concurrent", "async", "parallel", "pool", "worker",
        "chunk", "batch", "processpoolexecutor", "threadpoolexecutor",
    ),
    "gpu_operation": (
        "matmul", "dot", "tensordot", "@", "fft", "ifft", "rfft", "convolve", "correlate", "sum",
        "mean", "std", "var", "sin", "cos", "exp", "log", "sqrt", "power", "**", "add",
        "subtract", "multiply", "divide", "/", "*", "+", "-", "linalg", "linear_algebra", "array",
        "asarray", "zeros", "ones", "empty", "full",
    ),
    "large_data": (
        "reshape", "resize", "huge", "large", "gigabyte", "gb", "million", "billion", "1e6",
        "1e9", "1024", "megabyte", "mb",
    ),
    "embarrassingly_parallel": (
        "workload", "benchmark", "intensive", "chunk_workload", "map", "apply", "vectorize",
        "broadcast",
    ),
    "sequential": (
        "global", "nonlocal", "lock", "mutex", "synchronized", "sequential", "ordered",
        "dependencies",
    ),
}  # fmt: skip

# The categories whose indicators also count when found in the function's name.
SEARCHED_IN_NAME = frozenset({"gpu_operation", "embarrassingly_parallel"})

# A keyword found in the function's name only is shown with this prefix.
IN_NAME = "name:"

# The words of each pattern, lower-cased: in ASCII text a pattern can match only where one of
# its words occurs.
PATTERN_WORDS: dict[str, tuple[str, ...]] = {
    framework: tuple(pattern[3:-3].replace("\\.", ".").lower().split("|"))
    for framework, pattern in FRAMEWORK_PATTERNS.items()
}

_COMPILED_PATTERNS = {
    framework: re.compile(pattern, re.IGNORECASE)
    for framework, pattern in FRAMEWORK_PATTERNS.items()
}


def found_in(
    words: tuple[str, ...], text: str, name: str = "", limit: int | None = None
) -> list[str]:
    """The `words` that occur in the lower-cased `text`, or else in the lower-cased `name`
    (as ``name:word``), in the order of `words`; the first `limit` of them when given."""
    found = []
    for word in words:
        if word in text:
            found.append(word)
        elif name and word in name:
            found.append(IN_NAME + word)
        else:
            continue
        if len(found) == limit:
            break
    return found


def keywords_in(code: str, function_name: str | None = None) -> dict[str, list[str]]:
    """The keywords found in `code` (and, for the categories that look there, in
    `function_name`), for each framework and indicator category, in vocabulary order.

    A keyword found only in the name reads ``name:sum``. The length of a framework's list is
    the count behind ``score_framework_patterns``; that of a category's list, the count
    ``score_indicators`` gives.
    """
    text = code.lower()
    name = function_name.lower() if function_name else ""
    found = {
        framework: found_in(keywords, text) for framework, keywords in FRAMEWORK_KEYWORDS.items()
    }
    for category, indicators in INDICATORS.items():
        found[category] = found_in(indicators, text, name if category in SEARCHED_IN_NAME else "")
    return found


def pattern_matches(code: str, framework: str) -> list[str]:
    """The whole-word matches that ``quick_framework_score`` counts for `framework`, each as
    often as it occurs, lower-cased, in the order of the text."""
    return [match.lower() for match in _COMPILED_PATTERNS[framework].findall(code)]
