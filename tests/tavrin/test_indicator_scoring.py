"""Indicator counts and their normalisation."""

import pytest

from morvane.plugins.analyzer import tavrin


@pytest.mark.parametrize(
    ("code", "function_name", "expected"),
    [
        ("", None, (0, 0, 0, 0, 0, 0, 0)),
        ("", "", (0, 0, 0, 0, 0, 0, 0)),
        ("x = a + b", None, (0, 0, 0, 1, 0, 0, 0)),
        ("for i in range(10):\n    total += i", "compute_sum", (2, 0, 0, 2, 0, 0, 0)),
        ("lambda x: x", "", (0, 0, 0, 0, 1, 0, 0)),
        ("df.groupby(k).apply(f)", "run_benchmark", (0, 0, 0, 0, 0, 2, 0)),
        ("with lock:\n    counter += 1", "worker", (0, 0, 0, 1, 0, 0, 1)),
        # Words inside other words count; each word counts once.
        ("print(format(x)); print(format(y))", None, (1, 0, 0, 0, 0, 0, 0)),
        # Operators: ** also contains *, and // contains /.
        ("a ** b // c", None, (0, 0, 0, 3, 0, 0, 0)),
        ("x @ y - z", None, (0, 0, 0, 2, 0, 0, 0)),
        # Number texts are matched as text.
        ("size = 1e6 * 1024", None, (0, 0, 0, 1, 2, 0, 0)),
        ("n = 1000000", None, (0, 0, 0, 0, 0, 0, 0)),
        # The name is lower-cased, and only GPU-operation and embarrassingly-parallel words in
        # it count.
        ("pass", "MATMUL_Workload_For_Lock", (0, 0, 0, 1, 0, 1, 0)),
        ("MultiProcessing.Pool(WORKERS)", None, (0, 0, 3, 1, 0, 0, 0)),  # sin in processing
        ("global counter\nwith mutex: ordered.append(x)", None, (0, 1, 0, 0, 0, 0, 3)),
        # A word in both code and name still counts once.
        ("np.sum(a)", "sum_all", (1, 0, 0, 1, 0, 0, 0)),
    ],
)
def test_score_indicators(code, function_name, expected):
    assert tavrin.score_indicators(code, function_name) == expected


def test_score_indicators_rejects_none_code():
    with pytest.raises(
        TypeError, match=r"score_indicators\(\) argument 'code' must be str, not None"
    ):
        tavrin.score_indicators(None, "f")


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ((b"x", None), "Argument 'code' has incorrect type (expected str, got bytes)"),
        (("x", 3), "Argument 'function_name' has incorrect type (expected str, got int)"),
    ],
)
def test_score_indicators_type_errors(args, message):
    with pytest.raises(TypeError) as raised:
        tavrin.score_indicators(*args)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("counts", "expected"),
    [
        (
            (3, 3, 5, 7, 1),
            (
                0.2,
                0.30000000000000004,
                0.4545454545454546,
                0.19444444444444442,
                0.07692307692307693,
            ),
        ),
        ((15, 10, 11, 36, 13), (1.0, 1.0, 1.0, 1.0, 1.0)),
        ((-4, 100, 0, 0, 0), (0.0, 1.0, 0.0, 0.0, 0.0)),
        ((2.9, 0, 0, 0, 0), (0.13333333333333333, 0.0, 0.0, 0.0, 0.0)),
        ((-2.9, True, 0, 0, 0), (0.0, 0.1, 0.0, 0.0, 0.0)),
        ((2**31 - 1, -(2**31), 0, 0, 0), (1.0, 0.0, 0.0, 0.0, 0.0)),
    ],
)
def test_normalize_scores(counts, expected):
    assert tavrin.normalize_scores(*counts) == expected


class Count:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


def test_normalize_scores_takes_objects_with_int():
    assert tavrin.normalize_scores(Count(3), 0, 0, 0, 0)[0] == 0.2


@pytest.mark.parametrize(
    ("counts", "error", "message"),
    [
        ((2**31, 0, 0, 0, 0), OverflowError, "value too large to convert to int"),
        ((0, 0, 0, 0, -(2**31) - 1), OverflowError, "value too large to convert to int"),
        ((0, "3", 0, 0, 0), TypeError, "an integer is required"),
        ((0, 0, None, 0, 0), TypeError, "an integer is required"),
        ((0, 0, 0, float("nan"), 0), ValueError, "cannot convert float NaN to integer"),
    ],
)
def test_normalize_scores_conversion_errors(counts, error, message):
    with pytest.raises(error) as raised:
        tavrin.normalize_scores(*counts)
    assert str(raised.value) == message
