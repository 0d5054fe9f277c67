"""Fuzz operations for morvane.plugins.analyzer.keldmar: its eleven decision functions."""

from __future__ import annotations

import math

import reference
from calls import expect, is_unit

from morvane.plugins.analyzer import keldmar

CHARACTERISTICS = ("parallelization_potential", "cpu_intensity", "memory_intensity")
# Reading the first item of an entry is plain indexing, whose own errors pass through.
INDEXING_ERRORS = (KeyError, IndexError)


def changed_while_read(draw):
    """The errors of reading a history that a Mutator changed meanwhile: an entry
    index past the shrunk list, a characteristic gone from its dict."""
    return INDEXING_ERRORS if draw.planted else ()


def optional(draw, values, optional_count):
    """Drops some of the trailing optional values, so that defaults get used."""
    return values[: len(values) - draw.below(optional_count + 1)]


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
    label = "keldmar.detect_performance_degradation"
    ok, result = session.call(
        label,
        keldmar.detect_performance_degradation,
        names,
        values,
        changed_while_read(draw),
        reference=reference.detect_performance_degradation,
    )
    if ok:
        expect(type(result) is bool, label, f"result {result!r}")


def calculate_performance_trend(session):
    draw = session.draw
    label = "keldmar.calculate_performance_trend"
    ok, result = session.call(
        label,
        keldmar.calculate_performance_trend,
        ("performance_history", "window_start_time"),
        [draw.plant_mutators(draw.history()), draw.number()],
        changed_while_read(draw),
        reference=reference.calculate_performance_trend,
    )
    if ok:
        expect(
            type(result) is float and (math.isnan(result) or -1.0 <= result <= 1.0),
            label,
            f"result {result!r}",
        )


def detect_workload_characteristics_change(session):
    draw = session.draw
    values = optional(draw, [draw.plant_mutators(pattern_history(draw)), draw.number()], 1)
    label = "keldmar.detect_workload_characteristics_change"
    ok, result = session.call(
        label,
        keldmar.detect_workload_characteristics_change,
        ("pattern_history", "change_threshold"),
        values,
        changed_while_read(draw),
        reference=reference.detect_workload_characteristics_change,
    )
    if ok:
        expect(
            type(result) is tuple and len(result) == 4 and type(result[0]) is bool,
            label,
            f"result {result!r}",
        )
        expect(
            all(type(change) is float and not change < 0.0 for change in result[1:]),
            label,
            f"result {result!r}",
        )


def detect_dominant_pattern(session):
    draw = session.draw
    patterns = pattern_names(draw)
    values = optional(draw, [patterns, draw.number()], 1)
    label = "keldmar.detect_dominant_pattern"
    ok, result = session.call(
        label,
        keldmar.detect_dominant_pattern,
        ("patterns", "window_size"),
        values,
        reference=reference.detect_dominant_pattern,
    )
    if ok:
        expect(result is None or type(result) is str, label, f"result {result!r}")
        if type(result) is str and result != "mixed":
            expect(
                isinstance(patterns, list) and any(result is name for name in patterns),
                label,
                f"result {result!r}",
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
    label = "keldmar.is_adaptation_beneficial"
    ok, result = session.call(
        label,
        keldmar.is_adaptation_beneficial,
        names,
        values,
        reference=reference.is_adaptation_beneficial,
    )
    if ok:
        expect(type(result) is bool, label, f"result {result!r}")


def should_skip_adaptation(session):
    draw = session.draw
    names = ("last_adaptation_time", "current_time", "min_interval")
    label = "keldmar.should_skip_adaptation"
    ok, result = session.call(
        label,
        keldmar.should_skip_adaptation,
        names,
        [draw.number() for _ in names],
        reference=reference.should_skip_adaptation,
    )
    if ok:
        expect(type(result) is bool, label, f"result {result!r}")


def detect_memory_pressure(session):
    draw = session.draw
    names = ("current_usage", "peak_usage", "pressure_threshold")
    values = optional(draw, [draw.number() for _ in names], 1)
    label = "keldmar.detect_memory_pressure"
    ok, result = session.call(
        label,
        keldmar.detect_memory_pressure,
        names,
        values,
        reference=reference.detect_memory_pressure,
    )
    if ok:
        expect(type(result) is bool, label, f"result {result!r}")


def detect_fragmentation_threshold(session):
    draw = session.draw
    names = ("fragmentation_ratio", "threshold")
    values = optional(draw, [draw.number() for _ in names], 1)
    label = "keldmar.detect_fragmentation_threshold"
    ok, result = session.call(
        label,
        keldmar.detect_fragmentation_threshold,
        names,
        values,
        reference=reference.detect_fragmentation_threshold,
    )
    if ok:
        expect(type(result) is bool, label, f"result {result!r}")


def calculate_adaptation_urgency(session):
    draw = session.draw
    names = (
        "performance_degradation",
        "memory_pressure",
        "fragmentation_ratio",
        "workload_changed",
    )
    values = [draw.number(), draw.number(), draw.number(), truth_argument(draw)]
    label = "keldmar.calculate_adaptation_urgency"
    ok, result = session.call(
        label,
        keldmar.calculate_adaptation_urgency,
        names,
        values,
        reference=reference.calculate_adaptation_urgency,
    )
    if ok:
        expect(type(result) is float and is_unit(result), label, f"result {result!r}")


def score_pool_recommendation(session):
    draw = session.draw
    names = ("workload_fit", "memory_fit", "thread_count_fit", "historical_success_rate")
    label = "keldmar.score_pool_recommendation"
    ok, result = session.call(
        label,
        keldmar.score_pool_recommendation,
        names,
        [draw.number() for _ in names],
        reference=reference.score_pool_recommendation,
    )
    if ok:
        expect(type(result) is float and is_unit(result), label, f"result {result!r}")


def predict_resource_requirements(session):
    draw = session.draw
    names = ("allocation_history", "prediction_horizon_seconds")
    label = "keldmar.predict_resource_requirements"
    ok, result = session.call(
        label,
        keldmar.predict_resource_requirements,
        names,
        [draw.plant_mutators(draw.history()), draw.number()],
        extra=INDEXING_ERRORS,
        reference=reference.predict_resource_requirements,
    )
    if ok:
        expect(type(result) is tuple and len(result) == 3, label, f"result {result!r}")
        count, total, confidence = result
        expect(
            type(count) is int and type(total) is int and type(confidence) is float,
            label,
            f"result {result!r}",
        )
        expect(0.0 <= confidence <= 0.8, label, f"result {result!r}")


OPERATIONS = (
    detect_performance_degradation,
    calculate_performance_trend,
    detect_workload_characteristics_change,
    detect_dominant_pattern,
    is_adaptation_beneficial,
    should_skip_adaptation,
    detect_memory_pressure,
    detect_fragmentation_threshold,
    calculate_adaptation_urgency,
    score_pool_recommendation,
    predict_resource_requirements,
)
