"""The module functions of sondrel, tavrin and keldmar called from many
threads at once give what they give on one thread."""

from morvane.native import sondrel
from morvane.plugins.analyzer import keldmar, tavrin

THREADS = 8
ROUNDS = 60

SOURCE = """
def step(frame):
    import numpy as np
    import pandas as pd
    total = 0
    for row in range(len(frame)):
        total += np.sum(np.dot(frame[row], frame[row]))
    return pd.DataFrame(frame).groupby("a").mean(), total
"""

HISTORY = [(float(i), 100.0 - 2.5 * i) for i in range(40)]
ANALYSES = [
    {"parallelization_potential": 0.2, "cpu_intensity": 0.3, "memory_intensity": 0.1}
] * 3 + [{"parallelization_potential": 0.9, "cpu_intensity": 0.8, "memory_intensity": 0.7}] * 3

CALLS = {
    "quick_framework_score": lambda: tavrin.quick_framework_score(SOURCE, "numpy"),
    "score_framework_patterns": lambda: tavrin.score_framework_patterns(SOURCE),
    "score_indicators": lambda: tavrin.score_indicators(SOURCE, "step"),
    "normalize_scores": lambda: tavrin.normalize_scores(3, 1, 2, 4, 5),
    "determine_workload_pattern": lambda: tavrin.determine_workload_pattern(
        0.8, 0.2, 0.7, 0.6, 0.5, 0.9, 0.1, 0.0, 1, 4, 0.5, 0.5, 0.5, 0.3, 0.3, 0.3, True
    ),
    "update_adaptive_threshold": lambda: tavrin.update_adaptive_threshold(0.5, 0.9, 0.05, 0.1, 0.9),
    "calculate_gpu_suitability": lambda: tavrin.calculate_gpu_suitability(
        0.5, 0.5, 0.5, True, "8.6"
    ),
    "estimate_gpu_speedup": lambda: tavrin.estimate_gpu_speedup(0.9, 1.0, True),
    "calculate_parallelization_potential": lambda: tavrin.calculate_parallelization_potential(
        0.5, 1, 1, 0.5
    ),
    "detect_performance_degradation": lambda: keldmar.detect_performance_degradation(
        HISTORY, 120.0, 0.1, 0.0
    ),
    "calculate_performance_trend": lambda: keldmar.calculate_performance_trend(HISTORY, 0.0),
    "detect_workload_characteristics_change": lambda: (
        keldmar.detect_workload_characteristics_change(ANALYSES, 0.2)
    ),
    "detect_dominant_pattern": lambda: keldmar.detect_dominant_pattern(["a", "b", "b", "c"], 4),
    "is_adaptation_beneficial": lambda: keldmar.is_adaptation_beneficial(
        "a", "b", 0.9, 0.8, 0.5, 1
    ),
    "should_skip_adaptation": lambda: keldmar.should_skip_adaptation(1.0, 2.0, 5.0),
    "calculate_adaptation_urgency": lambda: keldmar.calculate_adaptation_urgency(
        0.3, 0.9, 0.4, True
    ),
    "detect_memory_pressure": lambda: keldmar.detect_memory_pressure(9.0, 10.0),
    "detect_fragmentation_threshold": lambda: keldmar.detect_fragmentation_threshold(0.5),
    "score_pool_recommendation": lambda: keldmar.score_pool_recommendation(0.5, 0.6, 0.7, 0.8),
    "predict_resource_requirements": lambda: keldmar.predict_resource_requirements(HISTORY, 10.0),
    "malformed_history": lambda: keldmar.predict_resource_requirements(
        HISTORY[:-1] + [(40.0, "x")], 1.0
    ),
    "detect_physical_cores": sondrel.detect_physical_cores,
    "detect_numa_nodes": sondrel.detect_numa_nodes,
    "detect_gpu_backends": sondrel.detect_gpu_backends,
    "detect_python_version": sondrel.detect_python_version,
    # The time stamps of the record differ from call to call.
    "detect_capabilities": lambda: {
        key: value
        for key, value in sondrel.detect_capabilities().items()
        if key not in ("detected_at", "detection_time_ms")
    },
}


def outcome(call):
    """The result, or the type and text of the exception raised."""
    try:
        return call()
    except Exception as error:
        return type(error), str(error)


def test_concurrent_calls_agree_with_a_single_thread(run_threads):
    expected = {name: outcome(call) for name, call in CALLS.items()}
    names = list(CALLS)

    def worker(index):
        disagreements = []
        for round_number in range(ROUNDS):
            # Each thread walks the functions from a different starting point.
            for offset in range(len(names)):
                name = names[(index * 3 + round_number + offset) % len(names)]
                got = outcome(CALLS[name])
                if got != expected[name]:
                    disagreements.append((name, got))
        return disagreements

    assert run_threads(*[worker] * THREADS) == [[]] * THREADS
