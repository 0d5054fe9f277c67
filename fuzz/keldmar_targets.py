"""Fuzz operations for morvane.plugins.analyzer.keldmar: its eleven decision functions."""

from __future__ import annotations

import math

from calls import compared, is_bool, is_unit_float, numeric_operation, optional

from morvane.plugins.analyzer import keldmar

CHARACTERISTICS = ("parallelization_potential", "cpu_intensity", "memory_intensity")
# Reading the first item of an entry is plain indexing, whose own errors pass through.
INDEXING_ERRORS = (KeyError, IndexError)


def changed_while_read(draw):
    """The errors of reading a history that a Mutator changed meanwhile: an entry
    index past the shrunk list, a characteristic gone from its dict."""
    return INDEXING_ERRORS if draw.planted else ()


def truth_argument(draw):
    return draw.flag() if draw.flag() else draw.anything(depth=1)


def pattern_entry(draw):
    if draw.calm or draw.below(4):
        return draw.odd_dict(CHARACTERISTICS, draw.number)
    return draw.pick((None, 1, "cpu_intensity", [0.1, 0.2, 0.3], draw.anything(depth=1)))


def pattern_history(draw):
    if not draw.calm and draw.chance(6):
        return draw.pick((None, (), draw.anything(depth=1)))
    return [pattern_entry(draw) for _ in range(draw.pick((0, 5, 6, 6, 7, 8, 12)))]


def pattern_name(draw):
    if draw.calm or draw.below(6):
        return draw.pick(("a", "b", "mixed", None, "cpu", "", "\ud800"))
    return draw.pick((draw.fuzz_str(), 1, b"a", draw.anything(depth=1)))


def pattern_names(draw):
    if not draw.calm and draw.chance(6):
        return draw.pick((None, ("a",), draw.anything(depth=1)))
    return [pattern_name(draw) for _ in range(draw.below(12))]


def detect_performance_degradation(session):
    draw = session.draw
    names = ("performance_history", "baseline_performance", "threshold", "window_start_time")
    values = [draw.plant_mutators(draw.history()), draw.number(), draw.number(), draw.number()]
    compared(
        session,
        keldmar,
        "detect_performance_degradation",
        names,
        values,
        is_bool,
        changed_while_read(draw),
    )


def is_trend(result) -> bool:
    return type(result) is float and (math.isnan(result) or -1.0 <= result <= 1.0)


def calculate_performance_trend(session):
    draw = session.draw
    compared(
        session,
        keldmar,
        "calculate_performance_trend",
        ("performance_history", "window_start_time"),
        [draw.plant_mutators(draw.history()), draw.number()],
        is_trend,
        changed_while_read(draw),
    )


def is_characteristics_change(result) -> bool:
    return (
        type(result) is tuple
        and len(result) == 4
        and type(result[0]) is bool
        and all(type(change) is float and not change < 0.0 for change in result[1:])
    )


def detect_workload_characteristics_change(session):
    draw = session.draw
    values = optional(draw, [draw.plant_mutators(pattern_history(draw)), draw.number()], 1)
    compared(
        session,
        keldmar,
        "detect_workload_characteristics_change",
        ("pattern_history", "change_threshold"),
        values,
        is_characteristics_change,
        changed_while_read(draw),
    )


def detect_dominant_pattern(session):
    draw = session.draw
    patterns = pattern_names(draw)
    values = optional(draw, [patterns, draw.number()], 1)

    def is_dominant(result) -> bool:
        # "mixed", None, or one of the names given (the very object).
        if type(result) is not str:
            return result is None
        return result == "mixed" or (
            isinstance(patterns, list) and any(result is name for name in patterns)
        )

    compared(
        session,
        keldmar,
        "detect_dominant_pattern",
        ("patterns", "window_size"),
        values,
        is_dominant,
    )


def is_adaptation_beneficial(session):
    draw = session.draw
    names = (
        "current_pool",
        "recommended_pool",
        "recommendation_score",
        "recommendation_confidence",
        "current_performance_estimate",
        "trigger_code",
        "min_improvement_ratio",
        "min_confidence",
    )
    values = [pattern_name(draw), pattern_name(draw)] + [draw.number() for _ in names[2:]]
    values = optional(draw, values, 2)
    compared(session, keldmar, "is_adaptation_beneficial", names, values, is_bool)


def calculate_adaptation_urgency(session):
    draw = session.draw
    names = (
        "performance_degradation",
        "memory_pressure",
        "fragmentation_ratio",
        "workload_changed",
    )
    values = [draw.number(), draw.number(), draw.number(), truth_argument(draw)]
    compared(session, keldmar, "calculate_adaptation_urgency", names, values, is_unit_float)


def is_prediction(result) -> bool:
    if type(result) is not tuple or len(result) != 3:
        return False
    count, total, confidence = result
    return (
        type(count) is int
        and type(total) is int
        and type(confidence) is float
        and 0.0 <= confidence <= 0.8
    )


def predict_resource_requirements(session):
    draw = session.draw
    names = ("allocation_history", "prediction_horizon_seconds")
    values = [draw.plant_mutators(draw.history()), draw.number()]
    compared(
        session,
        keldmar,
        "predict_resource_requirements",
        names,
        values,
        is_prediction,
        INDEXING_ERRORS,
    )


OPERATIONS = (
    detect_performance_degradation,
    calculate_performance_trend,
    detect_workload_characteristics_change,
    detect_dominant_pattern,
    is_adaptation_beneficial,
    numeric_operation(
        keldmar,
        "should_skip_adaptation",
        ("last_adaptation_time", "current_time", "min_interval"),
        is_bool,
    ),
    numeric_operation(
        keldmar,
        "detect_memory_pressure",
        ("current_usage", "peak_usage", "pressure_threshold"),
        is_bool,
        optional_count=1,
    ),
    numeric_operation(
        keldmar,
        "detect_fragmentation_threshold",
        ("fragmentation_ratio", "threshold"),
        is_bool,
        optional_count=1,
    ),
    calculate_adaptation_urgency,
    numeric_operation(
        keldmar,
        "score_pool_recommendation",
        ("workload_fit", "memory_fit", "thread_count_fit", "historical_success_rate"),
        is_unit_float,
    ),
    predict_resource_requirements,
)
