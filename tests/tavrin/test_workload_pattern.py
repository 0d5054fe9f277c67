"""Workload pattern selection and the adaptive detection threshold."""

import math

import pytest

from morvane.plugins.analyzer import tavrin

NAN = math.nan

QUIET = dict(
    cpu_intensity=0.0,
    memory_intensity=0.0,
    parallelization_potential=0.0,
    gpu_suitability=0.0,
    gpu_operation_score=0.0,
    numpy_score=0.0,
    pandas_score=0.0,
    sklearn_score=0.0,
    sequential_count=0,
    embarrassing_count=0,
    cpu_threshold=0.5,
    memory_threshold=0.5,
    gpu_threshold=0.5,
    numpy_threshold=0.5,
    pandas_threshold=0.5,
    sklearn_threshold=0.5,
    gpu_available=False,
)
GPU_READY = dict(gpu_available=True, gpu_suitability=0.9, gpu_operation_score=0.9)


@pytest.mark.parametrize(
    ("changes", "expected"),
    [
        ({}, 0),
        ({"sequential_count": 3}, 4),
        ({"sequential_count": 2}, 0),
        ({"sklearn_score": 0.9, "pandas_score": 0.9, "numpy_score": 0.9}, 12),
        ({"sklearn_score": 0.5, "pandas_score": 0.9}, 10),
        ({"pandas_score": 0.5, "numpy_score": 0.9}, 8),
        ({"numpy_score": 0.5}, 0),
        ({"gpu_suitability": 1.0, "gpu_operation_score": 1.0, "cpu_intensity": 1.0}, 1),
        ({**GPU_READY, "cpu_intensity": 0.5, "memory_intensity": 0.6}, 7),
        ({**GPU_READY, "cpu_intensity": 0.7, "memory_intensity": 0.6}, 6),
        ({**GPU_READY, "cpu_intensity": 0.5, "memory_intensity": 0.5}, 5),
        ({**GPU_READY, "gpu_operation_score": 0.7, "cpu_intensity": 0.9}, 5),
        ({**GPU_READY, "gpu_suitability": 0.5, "cpu_intensity": 0.9}, 1),
        ({"gpu_available": "yes", "gpu_suitability": 0.9}, 5),  # taken by truth value
        ({"gpu_available": [], "gpu_suitability": 0.9}, 0),
        ({"embarrassing_count": 1, "cpu_intensity": 0.9}, 3),
        ({"embarrassing_count": -1, "cpu_intensity": 0.9}, 1),
        ({"parallelization_potential": 0.6, "cpu_intensity": 0.9}, 1),
        ({"parallelization_potential": 0.61}, 3),
        ({"cpu_intensity": 0.5, "memory_intensity": 0.51}, 2),
        ({"memory_intensity": 0.9, "sequential_count": 5}, 2),
        ({"cpu_threshold": -1.0}, 1),
        # NaN compares false: a rule whose score or threshold is NaN does not fire.
        ({"sklearn_score": NAN, "pandas_threshold": NAN, "pandas_score": 0.9}, 0),
        ({**GPU_READY, "gpu_suitability": NAN, "cpu_intensity": 0.9}, 1),
        ({"parallelization_potential": NAN, "cpu_threshold": NAN, "memory_intensity": 0.9}, 2),
    ],
)
def test_determine_workload_pattern(changes, expected):
    result = tavrin.determine_workload_pattern(**{**QUIET, **changes})
    assert result == expected
    assert type(result) is int


def test_determine_workload_pattern_positional_order():
    # Only the sixteenth argument (sklearn_threshold) is below its score.
    args = list(QUIET.values())
    args[7] = 0.3
    args[15] = 0.2
    assert tavrin.determine_workload_pattern(*args) == 12


class Falsy:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


@pytest.mark.parametrize(
    ("changes", "error", "message"),
    [
        ({"cpu_intensity": "0.5"}, TypeError, "must be real number, not str"),
        ({"sequential_count": 2**31}, OverflowError, "value too large to convert to int"),
        ({"embarrassing_count": 1.5j}, TypeError, "an integer is required"),
        ({"gpu_available": Falsy()}, ZeroDivisionError, "no truth"),
        # Numbers are converted before the truth test of the flag.
        (
            {"gpu_available": Falsy(), "sklearn_threshold": None},
            TypeError,
            "must be real number, not NoneType",
        ),
    ],
)
def test_determine_workload_pattern_conversion_errors(changes, error, message):
    with pytest.raises(error) as raised:
        tavrin.determine_workload_pattern(**{**QUIET, **changes})
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        ((0.5, 0.9, 0.05, 0.1, 0.9), 0.55),
        ((0.5, 0.5, 0.05, 0.1, 0.9), 0.5),
        ((0.5, 0.2, 0.05, 0.1, 0.9), 0.45),
        ((0.5, 0.8, 0.05, 0.1, 0.9), 0.5),
        ((0.5, 0.4, 0.05, 0.1, 0.9), 0.5),
        ((0.5, 0.39999999999999997, 0.05, 0.1, 0.9), 0.45),
        ((0.12, 0.1, 0.05, 0.1, 0.9), 0.1),
        ((0.88, 0.95, 0.05, 0.1, 0.9), 0.9),
        ((0.5, 0.9, -0.1, 0.1, 0.9), 0.4),  # a negative rate moves the other way
        ((0.5, 0.9, 0.1, 0.8, 0.3), 0.8),  # inverted bounds: lower bound tested first
        ((0.9, 0.9, 0.1, 0.8, 0.3), 0.3),
        ((0.5, 0.9, 0.05, True, 2), 1),
        # NaN: no feedback or no step leaves the threshold; a NaN bound is not applied.
        ((0.5, NAN, 0.05, 0.1, 0.9), 0.5),
        ((0.5, 0.9, NAN, 0.1, 0.9), 0.5),
        ((0.5, 0.1, NAN, 0.6, 0.9), 0.6),
        ((0.5, 0.9, 0.5, 0.1, NAN), 1.0),
        ((0.5, 0.1, 0.5, NAN, 0.9), 0.0),
        ((math.inf, 0.1, math.inf, 0.1, 0.9), 0.9),
    ],
)
def test_update_adaptive_threshold(args, expected):
    assert tavrin.update_adaptive_threshold(*args) == expected


def test_update_adaptive_threshold_keeps_a_nan_threshold():
    assert math.isnan(tavrin.update_adaptive_threshold(NAN, 0.9, 0.05, 0.1, 0.9))


def test_update_adaptive_threshold_by_keyword():
    result = tavrin.update_adaptive_threshold(
        max_threshold=0.9,
        min_threshold=0.1,
        learning_rate=0.05,
        success_rate=0.9,
        current_threshold=0.5,
    )
    assert result == 0.55
