"""Fuzz operations for morvane.plugins.analyzer.tavrin: its nine scoring functions."""

from __future__ import annotations

import reference
from calls import expect, is_unit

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


def quick_framework_score(session):
    draw = session.draw
    label = "tavrin.quick_framework_score"
    ok, result = session.call(
        label,
        tavrin.quick_framework_score,
        ("code", "framework"),
        (draw.text(), framework_name(draw)),
        reference=reference.quick_framework_score,
    )
    if ok:
        expect(type(result) is float and 0.0 <= result <= 1.0, label, f"result {result!r}")


def score_framework_patterns(session):
    label = "tavrin.score_framework_patterns"
    ok, result = session.call(
        label,
        tavrin.score_framework_patterns,
        ("code",),
        (session.draw.text(),),
        reference=reference.score_framework_patterns,
    )
    if ok:
        expect(type(result) is tuple and len(result) == 3, label, f"result {result!r}")
        expect(
            all(type(score) is float and 0.0 <= score <= 1.0 for score in result),
            label,
            f"result {result!r}",
        )


def score_indicators(session):
    draw = session.draw
    label = "tavrin.score_indicators"
    ok, result = session.call(
        label,
        tavrin.score_indicators,
        ("code", "function_name"),
        (draw.text(), draw.text()),
        reference=reference.score_indicators,
    )
    if ok:
        expect(type(result) is tuple and len(result) == 7, label, f"result {result!r}")
        for count, size in zip(result, INDICATOR_SIZES, strict=True):
            expect(type(count) is int and 0 <= count <= size, label, f"result {result!r}")


def normalize_scores(session):
    draw = session.draw
    names = ("cpu_score", "memory_score", "parallel_score", "gpu_op_score", "large_data_score")
    label = "tavrin.normalize_scores"
    ok, result = session.call(
        label,
        tavrin.normalize_scores,
        names,
        [draw.number() for _ in names],
        reference=reference.normalize_scores,
    )
    if ok:
        expect(type(result) is tuple and len(result) == 5, label, f"result {result!r}")
        expect(
            all(type(score) is float and 0.0 <= score <= 1.0 for score in result),
            label,
            f"result {result!r}",
        )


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
    label = "tavrin.determine_workload_pattern"
    ok, result = session.call(
        label,
        tavrin.determine_workload_pattern,
        PATTERN_PARAMETERS,
        values,
        reference=reference.determine_workload_pattern,
    )
    if ok:
        expect(type(result) is int and result in PATTERN_CODES, label, f"result {result!r}")


def update_adaptive_threshold(session):
    draw = session.draw
    names = ("current_threshold", "success_rate", "learning_rate", "min_threshold", "max_threshold")
    label = "tavrin.update_adaptive_threshold"
    ok, result = session.call(
        label,
        tavrin.update_adaptive_threshold,
        names,
        [draw.number() for _ in names],
        reference=reference.update_adaptive_threshold,
    )
    if ok:
        expect(type(result) is float, label, f"result {result!r}")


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
    label = "tavrin.calculate_gpu_suitability"
    ok, result = session.call(
        label,
        tavrin.calculate_gpu_suitability,
        names,
        values,
        reference=reference.calculate_gpu_suitability,
    )
    if ok:
        expect(type(result) is float and is_unit(result), label, f"result {result!r}")


def estimate_gpu_speedup(session):
    draw = session.draw
    names = ("gpu_operation_score", "gpu_data_size_score", "gpu_available")
    values = [draw.number(), draw.number(), truth_argument(draw)]
    label = "tavrin.estimate_gpu_speedup"
    ok, result = session.call(
        label, tavrin.estimate_gpu_speedup, names, values, reference=reference.estimate_gpu_speedup
    )
    if ok:
        expect(type(result) is float, label, f"result {result!r}")


def calculate_parallelization_potential(session):
    draw = session.draw
    names = (
        "base_parallel_score",
        "embarrassing_bonus",
        "sequential_penalty",
        "loop_chunking_potential",
    )
    label = "tavrin.calculate_parallelization_potential"
    ok, result = session.call(
        label,
        tavrin.calculate_parallelization_potential,
        names,
        [draw.number() for _ in names],
        reference=reference.calculate_parallelization_potential,
    )
    if ok:
        expect(type(result) is float and is_unit(result), label, f"result {result!r}")


OPERATIONS = (
    quick_framework_score,
    score_framework_patterns,
    score_indicators,
    normalize_scores,
    determine_workload_pattern,
    update_adaptive_threshold,
    calculate_gpu_suitability,
    estimate_gpu_speedup,
    calculate_parallelization_potential,
)
