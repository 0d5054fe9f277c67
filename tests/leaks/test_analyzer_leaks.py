"""Every function of tavrin and keldmar, repeated, on its normal and error paths."""

from morvane.plugins.analyzer import keldmar, tavrin

SOURCE = """
def train(frame, model):
    import numpy as np, pandas as pd
    from sklearn.linear_model import LinearRegression
    values = np.array(frame.groupby("key").sum())
    for row in range(len(values)):
        values[row] = np.dot(values[row], values[row]) @ np.linalg.inv(values)
    while True:
        model.fit(values, pd.DataFrame(values))
        break
    return values
"""

PATTERN_ARGS = dict(
    cpu_intensity=0.5,
    memory_intensity=0.5,
    parallelization_potential=0.5,
    gpu_suitability=0.5,
    gpu_operation_score=0.5,
    numpy_score=0.5,
    pandas_score=0.5,
    sklearn_score=0.5,
    sequential_count=2,
    embarrassing_count=3,
    cpu_threshold=0.4,
    memory_threshold=0.4,
    gpu_threshold=0.4,
    numpy_threshold=0.4,
    pandas_threshold=0.4,
    sklearn_threshold=0.4,
    gpu_available=True,
)


def test_tavrin_leaves_nothing_behind(kit):
    code, name, capability = "".join([SOURCE, " "]), "train", "8.6"
    failing, wrong = kit.Failing(), kit.WrongTypes()
    kit.check_all(
        {
            "quick_framework_score": (
                lambda: [tavrin.quick_framework_score(code, f) for f in ("numpy", "x")],
                [code],
            ),
            "score_framework_patterns": (lambda: tavrin.score_framework_patterns(code), [code]),
            "score_indicators": (lambda: tavrin.score_indicators(code, name), [code, name]),
            "normalize_scores": (lambda: tavrin.normalize_scores(3, 1, 2, 0, 5), []),
            "determine_workload_pattern": (
                lambda: tavrin.determine_workload_pattern(**PATTERN_ARGS),
                [],
            ),
            "update_adaptive_threshold": (
                lambda: tavrin.update_adaptive_threshold(0.5, 0.9, 0.05, 0.1, 0.9),
                [],
            ),
            "calculate_gpu_suitability": (
                lambda: [
                    tavrin.calculate_gpu_suitability(0.5, 0.5, 0.5, True, cap)
                    for cap in (capability, None, "abc", "1" * 5000)
                ],
                [capability],
            ),
            "estimate_gpu_speedup": (lambda: tavrin.estimate_gpu_speedup(0.9, 1.0, True), []),
            "calculate_parallelization_potential": (
                lambda: tavrin.calculate_parallelization_potential(0.5, 1, 1, 0.5),
                [],
            ),
            "code_not_str": (kit.raises(TypeError, tavrin.score_indicators, b"x", name), [name]),
            "code_none": (kit.raises(TypeError, tavrin.score_framework_patterns, None), []),
            "name_not_str": (kit.raises(TypeError, tavrin.score_indicators, code, 3), [code]),
            "float_raises": (
                kit.raises(ArithmeticError, tavrin.estimate_gpu_speedup, 0.5, failing, True),
                [failing],
            ),
            "float_wrong_type": (
                kit.raises(TypeError, tavrin.normalize_scores, 1, 1, 1, 1, wrong),
                [wrong],
            ),
            "flag_raises": (
                kit.raises(ArithmeticError, tavrin.estimate_gpu_speedup, 0.5, 1.0, failing),
                [failing],
            ),
            "capability_not_str": (
                kit.raises(Exception, tavrin.calculate_gpu_suitability, 0.5, 0.5, 0.5, True, 8),
                [],
            ),
            "unknown_keyword": (
                kit.raises(TypeError, tavrin.score_framework_patterns, code, extra=code),
                [code],
            ),
        }
    )


def test_keldmar_leaves_nothing_behind(kit):
    history = [(float(i), 100.0 - i) for i in range(30)]
    entry = history[10]
    analysis = {"parallelization_potential": 0.5, "cpu_intensity": 1, "memory_intensity": 2.0}
    changed = {"parallelization_potential": 0.9, "cpu_intensity": 0.1, "memory_intensity": 0.0}
    analyses = [analysis] * 3 + [changed] * 3
    name = "".join(["pattern", "-a"])
    names = [name, "b", name, "c", name]
    pools = ("".join(["pool", "-a"]), "".join(["pool", "-b"]))
    bad_history = history[:-1] + [(30.0, "x")]
    failing = kit.Failing()
    kit.check_all(
        {
            "detect_performance_degradation": (
                lambda: keldmar.detect_performance_degradation(history, 200.0, 0.1, 0.0),
                [history, entry],
            ),
            "calculate_performance_trend": (
                lambda: keldmar.calculate_performance_trend(history, 0.0),
                [history, entry],
            ),
            "detect_workload_characteristics_change": (
                lambda: keldmar.detect_workload_characteristics_change(analyses, 0.1),
                [analysis, changed],
            ),
            "detect_dominant_pattern": (
                lambda: keldmar.detect_dominant_pattern(names, window_size=5),
                [name],
            ),
            "is_adaptation_beneficial": (
                lambda: keldmar.is_adaptation_beneficial(*pools, 1.0, 1.0, 0.5, 1),
                list(pools),
            ),
            "should_skip_adaptation": (
                lambda: keldmar.should_skip_adaptation(1.0, 2.0, 5.0),
                [],
            ),
            "calculate_adaptation_urgency": (
                lambda: keldmar.calculate_adaptation_urgency(0.3, 0.9, 0.4, True),
                [],
            ),
            "detect_memory_pressure": (lambda: keldmar.detect_memory_pressure(9.0, 10.0), []),
            "detect_fragmentation_threshold": (
                lambda: keldmar.detect_fragmentation_threshold(0.5),
                [],
            ),
            "score_pool_recommendation": (
                lambda: keldmar.score_pool_recommendation(0.5, 0.6, 0.7, 0.8),
                [],
            ),
            "predict_resource_requirements": (
                lambda: keldmar.predict_resource_requirements(history, 10.0),
                [history, entry],
            ),
            "malformed_entry": (
                kit.raises(TypeError, keldmar.predict_resource_requirements, bad_history, 1.0),
                [bad_history],
            ),
            "history_not_list": (
                kit.raises(TypeError, keldmar.detect_workload_characteristics_change, ()),
                [],
            ),
            "entry_not_dict": (
                kit.raises(
                    TypeError,
                    keldmar.detect_workload_characteristics_change,
                    [analysis] * 5 + [[1, 2]],
                ),
                [analysis],
            ),
            "pattern_not_str": (
                kit.raises(TypeError, keldmar.detect_dominant_pattern, [name, 1]),
                [name],
            ),
            "window_overflow": (
                kit.raises(OverflowError, keldmar.detect_dominant_pattern, names, 2**31),
                [names],
            ),
            "float_raises": (
                kit.raises(ArithmeticError, keldmar.detect_memory_pressure, failing, 1.0),
                [failing],
            ),
            "unknown_keyword": (
                kit.raises(TypeError, keldmar.detect_fragmentation_threshold, 0.1, ratio=0.2),
                [],
            ),
        }
    )
