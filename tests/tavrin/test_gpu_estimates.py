"""GPU suitability, GPU speed-up and parallelisation potential."""

import math

import pytest

from morvane.plugins.analyzer import tavrin

NAN = math.nan
INF = math.inf


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        ((0.5, 0.5, 0.5, False, "8.6"), 0.0),
        ((0.5, 0.5, 0.5, False, None), 0.0),
        ((0.5, 0.5, 0.5, True, None), 0.65),
        ((0.5, 0.5, 0.5, True, "8.6"), 0.78),
        ((0.5, 0.5, 0.5, True, "10.0"), 0.78),
        ((0.5, 0.5, 0.5, True, "7.5"), 0.7150000000000001),
        ((0.5, 0.5, 0.5, True, "6.1"), 0.65),
        ((0.5, 0.5, 0.5, True, "5.2"), 0.52),
        ((0.5, 0.5, 0.5, True, "-3.0"), 0.52),
        ((0.5, 0.5, 0.5, True, " +7 .0"), 0.7150000000000001),  # int() accepts blanks and signs
        ((0.5, 0.5, 0.5, True, "1_0"), 0.78),  # and digit separators
        ((0.5, 0.5, 0.5, True, "8"), 0.78),
        ((0.5, 0.5, 0.5, True, "2147483647"), 0.78),
        ((0.5, 0.5, 0.5, True, "-2147483648"), 0.52),
        # First piece not an integer: the factor stays 1.0.
        ((0.5, 0.5, 0.5, True, "abc"), 0.65),
        ((0.5, 0.5, 0.5, True, ""), 0.65),
        ((0.5, 0.5, 0.5, True, ".5"), 0.65),
        ((0.5, 0.5, 0.5, True, "   "), 0.65),
        ((0.5, 0.5, 0.5, True, "8,6"), 0.65),
        ((0.5, 0.5, 0.5, True, "1" * 5000), 0.65),  # too many digits for int(): ValueError
        ((1.0, 1.0, 1.0, True, "8.6"), 1.0),
        ((0.3, 0.2, 2.0, True, None), 0.56),
        ((0.5, 0.5, -1.0, True, None), 0.5),
        ((-1.0, 0.0, 0.0, True, None), 0.0),
        ((0.5, 0.5, 0.5, 1, None), 0.65),
        # NaN scores, or a NaN from opposite infinities, give 0.0.
        ((NAN, 0.5, 0.5, True, None), 0.0),
        ((0.5, 0.5, NAN, True, "8.6"), 0.0),
        ((INF, -INF, 0.5, True, None), 0.0),
        ((INF, 0.0, 0.5, True, None), 1.0),
    ],
)
def test_calculate_gpu_suitability(args, expected):
    assert tavrin.calculate_gpu_suitability(*args) == expected


@pytest.mark.parametrize(
    ("args", "error", "message"),
    [
        (
            (0.5, 0.5, 0.5, False, 8.6),
            TypeError,
            "Argument 'compute_capability' has incorrect type (expected str, got float)",
        ),
        (
            (0.5, 0.5, 0.5, True, "99999999999.0"),
            OverflowError,
            "value too large to convert to int",
        ),
        ((0.5, 0.5, 0.5, True, "-2147483649"), OverflowError, "value too large to convert to int"),
        # Numbers are converted before the string is checked.
        ((0.5, None, 0.5, True, 8.6), TypeError, "must be real number, not NoneType"),
    ],
)
def test_calculate_gpu_suitability_errors(args, error, message):
    with pytest.raises(error) as raised:
        tavrin.calculate_gpu_suitability(*args)
    assert str(raised.value) == message


class Capability(str):
    pass


def test_calculate_gpu_suitability_rejects_str_subclass():
    with pytest.raises(TypeError, match="expected str, got Capability"):
        tavrin.calculate_gpu_suitability(0.5, 0.5, 0.5, True, Capability("8.6"))


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        ((0.9, 1.0, True), 22.5),
        ((0.9, 0.0, True), 15.0),
        ((0.8, 0.0, True), 8.0),
        ((0.7, 0.5, True), 10.0),
        ((0.6, 0.0, True), 4.0),
        ((0.5, 0.0, True), 4.0),
        ((0.3, 0.0, True), 2.0),
        ((-0.5, 0.0, True), 2.0),
        ((0.0, 1.0, True), 1.0),
        ((-0.0, 1.0, True), 1.0),
        ((0.9, 1.0, False), 1.0),
        ((0.35, 0.3, True), 4.6),
        ((0.9, 4.0, True), 45.0),  # not clamped
        ((0.9, -4.0, True), -15.0),
        ((0.9, 1.0, "gpu"), 22.5),
        # A NaN score gives 1.0: no speed-up is claimed.
        ((NAN, 1.0, True), 1.0),
        ((0.9, NAN, True), 1.0),
        ((0.9, INF, True), INF),
    ],
)
def test_estimate_gpu_speedup(args, expected):
    assert tavrin.estimate_gpu_speedup(*args) == expected


def test_estimate_gpu_speedup_converts_numbers_before_the_flag():
    class Flag:
        def __bool__(self):
            raise RuntimeError("flag read")

    with pytest.raises(TypeError, match="must be real number, not str"):
        tavrin.estimate_gpu_speedup(0.5, "1", Flag())
    with pytest.raises(RuntimeError, match="flag read"):
        tavrin.estimate_gpu_speedup(0.5, 1, Flag())


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        ((0.5, 1, 1, 0.5), 0.8),
        ((0.0, 10, 0, 0), 0.7),
        ((0.0, 0, 10, 0), 0.0),
        ((1.0, 3, 0, 1.0), 1.0),
        ((0.2, -1, 0, 0), 0.2),
        ((0.2, 0, -1, 0), 0.2),
        ((0.0, 0, 0, -1.0), 0.0),
        # Any NaN, or a NaN from opposite infinities, gives 0.0.
        ((NAN, 1, 1, 0.5), 0.0),
        ((0.5, NAN, 1, 0.5), 0.0),
        ((0.5, 1, NAN, 0.5), 0.0),
        ((0.5, 1, 1, NAN), 0.0),
        ((INF, 0, 0, -INF), 0.0),
        ((INF, 0, 0, 0), 1.0),
    ],
)
def test_calculate_parallelization_potential(args, expected):
    assert tavrin.calculate_parallelization_potential(*args) == expected


class Ratio:
    def __float__(self):
        return 0.5


class Index:
    def __index__(self):
        return 1


def test_doubles_accept_float_and_index_protocols():
    assert tavrin.calculate_parallelization_potential(Ratio(), Index(), Index(), Ratio()) == 0.8
