"""Memory pressure, fragmentation, pool scores and resource prediction."""

import math

import pytest

from morvane.plugins.analyzer import keldmar

pressure = keldmar.detect_memory_pressure
fragmented = keldmar.detect_fragmentation_threshold
pool_score = keldmar.score_pool_recommendation
predict = keldmar.predict_resource_requirements

NO_PREDICTION = (0, 0, 0.0)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((80, 100), False),  # exactly the default threshold
        ((81, 100), True),
        ((50, 0), False),
        ((50, -10), False),
        ((-1, 100), False),
        ((-1, 100, -5.0), False),
        ((90, 100, 0.95), False),
        ((96, 100, 0.95), True),
        ((2**62, 2**62, 0.5), True),  # byte counts beyond 2**53 are fine as doubles
        ((math.nan, 100), False),
        ((50, math.nan), False),
        ((50, 100, math.nan), False),
    ],
)
def test_pressure(args, expected):
    assert pressure(*args) is expected


def test_pressure_rejects_ints_too_large_for_a_double():
    with pytest.raises(OverflowError, match="int too large to convert to float"):
        pressure(10**400, 1)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((0.3,), False),
        ((0.31,), True),
        ((0.5, 0.5), False),
        ((-0.1, -0.5), False),  # a negative ratio never counts
        ((0.0, -0.5), True),
        ((math.nan,), False),
        ((0.5, math.nan), False),
    ],
)
def test_fragmentation(args, expected):
    assert fragmented(*args) is expected


@pytest.mark.parametrize(
    "args, expected",
    [
        ((1, 1, 1, 1), 1.0),
        ((0, 0, 0, 0), 0.0),
        ((1, 0, 0, 0), 0.35),
        ((0, 1, 0, 0), 0.3),
        ((0, 0, 1, 0), 0.2),
        ((0, 0, 0, 1), 0.15),
        ((0.5, 0.5, 0.5, 0.5), 0.5),
        ((2, -1, 0, 0), 0.35),
        ((9, 9, 9, 9), 1.0),
        ((math.nan, 1, 0, 0), 0.3),
    ],
)
def test_pool_score(args, expected):
    result = pool_score(*args)
    assert type(result) is float
    assert result == pytest.approx(expected, abs=1e-15)


def allocations(count, size=lambda i: 1000, start=0):
    return [(float(start + i), size(i)) for i in range(count)]


@pytest.mark.parametrize(
    "history, horizon, expected",
    [
        (allocations(9), 9.0, NO_PREDICTION),
        ([("bad", None, 3)] * 9, 9.0, NO_PREDICTION),  # nine entries are never read
        (allocations(10), 9.0, (10, 10000, 0.08)),
        (allocations(10), 4.5, (5, 5000, 0.08)),
        (allocations(10), 0.0, (0, 0, 0.08)),
        (allocations(10), -9.0, (-10, -10000, 0.08)),
        (allocations(100, lambda i: 100 * (i + 1)), 99.0, (100, 505000, 0.8)),
        (allocations(99), 98.0, (99, 99000, 0.792)),
        (allocations(10)[::-1], 9.0, NO_PREDICTION),  # last before first
        # Only the first and last timestamps matter for the span; the middle is not read.
        ([(5.0, 1)] + [("bad",)] * 8 + [(5.0, 1)], 9.0, NO_PREDICTION),
        ([[float(i), 1000] for i in range(10)], 9.0, (10, 10000, 0.08)),
    ],
)
def test_predict(history, horizon, expected):
    result = predict(history, horizon)
    assert type(result) is tuple
    assert [type(value) for value in result] == [int, int, float]
    assert result == pytest.approx(expected)


@pytest.mark.parametrize(
    "history, horizon, error, message",
    [
        (None, 1.0, TypeError, "object of type 'NoneType' has no len()"),
        (
            (),
            1.0,
            TypeError,
            "Argument 'allocation_history' has incorrect type (expected list, got tuple)",
        ),
        ((), "x", TypeError, "must be real number, not str"),  # horizon converted first
        ([5] + allocations(9, start=1), 1.0, TypeError, "'int' object is not subscriptable"),
        (allocations(9) + [5], 1.0, TypeError, "'int' object is not subscriptable"),
        ([()] + allocations(9, start=1), 1.0, IndexError, "tuple index out of range"),
        ([("x", 1)] + allocations(9, start=1), 1.0, TypeError, "must be real number, not str"),
        (allocations(9) + [(9.0, "big")], 1.0, TypeError, "must be real number, not str"),
        # The span allows a prediction, so every entry is unpacked.
        (
            [(0.0, 1, 2)] + allocations(9, start=1),
            1.0,
            ValueError,
            "too many values to unpack (expected 2)",
        ),
    ],
)
def test_predict_errors(history, horizon, error, message):
    with pytest.raises(error) as info:
        predict(history, horizon)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "history, horizon, error, message",
    [
        (allocations(10), math.nan, ValueError, "predicted_allocations is NaN"),
        (
            allocations(10),
            math.inf,
            OverflowError,
            "predicted_allocations is out of the signed 64-bit range",
        ),
        (
            allocations(10),
            -1e300,
            OverflowError,
            "predicted_allocations is out of the signed 64-bit range",
        ),
        (allocations(10, lambda i: math.nan), 9.0, ValueError, "predicted_total_bytes is NaN"),
        (
            allocations(10, lambda i: 1e300),
            9.0,
            OverflowError,
            "predicted_total_bytes is out of the signed 64-bit range",
        ),
        # A zero count times an infinite total has no value either.
        (allocations(10, lambda i: math.inf), 0.0, ValueError, "predicted_total_bytes is NaN"),
    ],
)
def test_predict_unrepresentable_results_raise(history, horizon, error, message):
    with pytest.raises(error) as info:
        predict(history, horizon)
    assert str(info.value) == message


def test_predict_nan_span_gives_no_prediction():
    history = allocations(10)
    history[0] = (math.nan, 1000)
    assert predict(history, 9.0) == NO_PREDICTION


def test_predict_large_but_representable_results():
    predicted = 10 * 2**59  # within a factor of two of the signed 64-bit limit
    assert predict(allocations(10, lambda i: 1), 9.0 * 2**59) == (predicted, predicted, 0.08)
