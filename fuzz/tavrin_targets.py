"""Fuzz operations for morvane.plugins.analyzer.tavrin: its nine scoring functions."""

from __future__ import annotations

from calls import compared, is_unit_float, numeric_operation

from morvane.plugins.analyzer import tavrin

PATTERN_CODES = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12}
INDICATOR_SIZES = (15, 10, 11, 36, 13, 8, 8)


def truth_argument(draw):
    return draw.flag() if draw.flag() else draw.anything(depth=1)


def framework_name(draw):
    return (
        draw.pick(("numpy", "pandas", "sklearn", None, "NumPy", "scipy", ""))
        if draw.flag()
        else draw.text()
    )


def is_score(value) -> bool:
    return type(value) is float and 0.0 <= value <= 1.0


def are_scores(count):
    """A judge of results that are ``count`` scores."""

    def judge(result) -> bool:
        return type(result) is tuple and len(result) == count and all(map(is_score, result))

    return judge


def are_indicator_counts(result) -> bool:
    return (
        type(result) is tuple
        and len(result) == len(INDICATOR_SIZES)
        and all(
            type(count) is int and 0 <= count <= size
            for count, size in zip(result, INDICATOR_SIZES, strict=True)
        )
    )


def is_pattern_code(result) -> bool:
    return type(result) is int and result in PATTERN_CODES


def is_float(result) -> bool:
    return type(result) is float


def quick_framework_score(session):
    draw = session.draw
    values = (draw.text(), framework_name(draw))
    compared(session, tavrin, "quick_framework_score", ("code", "framework"), values, is_score)


def score_framework_patterns(session):
    values = (session.draw.text(),)
    compared(session, tavrin, "score_framework_patterns", ("code",), values, are_scores(3))


def score_indicators(session):
    draw = session.draw
    names = ("code", "function_name")
    values = (draw.text(), draw.text())
    compared(session, tavrin, "score_indicators", names, values, are_indicator_counts)


PATTERN_PARAMETERS = (
    "cpu_intensity",
    "memory_intensity",
    "parallelization_potential",
    "gpu_suitability",
    "gpu_operation_score",
    "numpy_score",
    "pandas_score",
    "sklearn_score",
    "sequential_count",
    "embarrassing_count",
    "cpu_threshold",
    "memory_threshold",
    "gpu_threshold",
    "numpy_threshold",
    "pandas_threshold",
    "sklearn_threshold",
    "gpu_available",
)


def determine_workload_pattern(session):
    draw = session.draw
    values = [draw.number() for _ in PATTERN_PARAMETERS[:-1]] + [truth_argument(draw)]
    compared(
        session,
        tavrin,
        "determine_workload_pattern",
        PATTERN_PARAMETERS,
        values,
        is_pattern_code,
    )


def calculate_gpu_suitability(session):
    draw = session.draw
    names = (
        "gpu_operation_score",
        "gpu_data_size_score",
        "cpu_intensity",
        "gpu_available",
        "compute_capability",
    )
    values = [draw.number(), draw.number(), draw.number(), truth_argument(draw), draw.text()]
    compared(session, tavrin, "calculate_gpu_suitability", names, values, is_unit_float)


def estimate_gpu_speedup(session):
    draw = session.draw
    names = ("gpu_operation_score", "gpu_data_size_score", "gpu_available")
    values = [draw.number(), draw.number(), truth_argument(draw)]
    compared(session, tavrin, "estimate_gpu_speedup", names, values, is_float)


OPERATIONS = (
    quick_framework_score,
    score_framework_patterns,
    score_indicators,
    numeric_operation(
        tavrin,
        "normalize_scores",
        ("cpu_score", "memory_score", "parallel_score", "gpu_op_score", "large_data_score"),
        are_scores(5),
    ),
    determine_workload_pattern,
    numeric_operation(
        tavrin,
        "update_adaptive_threshold",
        ("current_threshold", "success_rate", "learning_rate", "min_threshold", "max_threshold"),
        is_float,
    ),
    calculate_gpu_suitability,
    estimate_gpu_speedup,
    numeric_operation(
        tavrin,
        "calculate_parallelization_potential",
        (
            "base_parallel_score",
            "embarrassing_bonus",
            "sequential_penalty",
            "loop_chunking_potential",
        ),
        is_unit_float,
    ),
)
